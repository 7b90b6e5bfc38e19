#pragma once

#include <QObject>

#include <memory>

namespace vantrel {

class Document;
class KeyValueStorage;

// The check-in messages being written, kept in the settings per document so that a message typed
// and not yet checked in is still there after a quit. A document's draft follows its commit
// message once the check-in panel has shown it: what the user types is kept, and the check-in or
// the discarding of the changes, which clear the message, remove the draft.
class CommitMessageDrafts final : public QObject {
    Q_OBJECT
public:
    explicit CommitMessageDrafts(std::shared_ptr<KeyValueStorage> storage, QObject* parent = nullptr);
    ~CommitMessageDrafts() override;

    // Gives `document` its kept draft when it holds no message of its own, then keeps its message
    // as the draft from now on.
    void follow(const std::shared_ptr<Document>& document);

private:
    void keepMessageOfSender();

    std::shared_ptr<KeyValueStorage> m_storage;
};

} // namespace vantrel
