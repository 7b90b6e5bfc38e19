#include "model/commit_message_drafts.h"

#include "model/document.h"
#include "model/key_value_storage.h"

namespace vantrel {

namespace {

QString draftKey(const Document& document)
{
    return QStringLiteral("commitMessageDrafts/") + document.id().toString();
}

} // namespace

CommitMessageDrafts::CommitMessageDrafts(std::shared_ptr<KeyValueStorage> storage, QObject* parent)
    : QObject(parent),
      m_storage(std::move(storage))
{
}

CommitMessageDrafts::~CommitMessageDrafts() = default;

void CommitMessageDrafts::follow(const std::shared_ptr<Document>& document)
{
    if (!m_storage || !document)
        return;
    if (document->commitMessage().isEmpty()) {
        if (const auto draft = m_storage->string(draftKey(*document)); draft && !draft->isEmpty())
            document->setCommitMessage(*draft);
    }
    // The connection lasts as long as the document object: a check-in that ends after the panel
    // was closed still removes the draft.
    connect(document.get(), &Document::commitMessageChanged, this, &CommitMessageDrafts::keepMessageOfSender,
            Qt::UniqueConnection);
}

void CommitMessageDrafts::keepMessageOfSender()
{
    const auto* document = qobject_cast<const Document*>(sender());
    if (!document)
        return;
    const QString message = document->commitMessage();
    if (message.isEmpty())
        m_storage->removeObject(draftKey(*document));
    else
        m_storage->set(message, draftKey(*document));
}

} // namespace vantrel
