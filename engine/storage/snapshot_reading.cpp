// Reading the files of a snapshot: from the stat cache, compared with the base, or stored.

#include "engine/storage/snapshot.h"

#include "engine/storage/atomic_file.h"
#include "engine/storage/chunks/chunker.h"
#include "engine/storage/storage_error.h"

#include <fcntl.h>
#include <future>
#include <unistd.h>

namespace vantrel::snapshot {

using namespace posix;

namespace {

// A FUSE file system (sshfs) may answer fstat from attributes cached before a change made
// through another mount, and refresh them only once the file is read: the file would then seem
// to change while it is read. Reading its first byte brings them up to date.
void refreshAttributes(const QString& path)
{
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return; // the read that follows reports it
    char byte = 0;
    [[maybe_unused]] const ssize_t read = ::pread(fd, &byte, 1, 0);
    ::close(fd);
}

} // namespace

const FolderEntry* Snapshot::baseEntry(const WalkedFile& file)
{
    const WalkedFolder& folder = m_folders[file.folder];
    const FolderEntry* before = nullptr;
    if (folder.isFile) {
        const FolderTree* root = m_base.folder(QString());
        before = root && root->isFile ? &root->entries.first() : nullptr;
    } else {
        before = m_base.entry(folder.relativePath, folder.nodes.at(file.node).entry.name);
    }
    return before && before->kind == FolderEntry::Kind::file ? before : nullptr;
}

bool Snapshot::storedInChunks(const WalkedFile& file) const
{
    return m_store.storesChunked() && file.observed.size > chunking::threshold;
}

// What the base has at the file's path, when it is a file: hashed before storing when of the
// same size, and its chunks relied on.
void Snapshot::expectAsBase(WalkedFile& file, const FolderEntry* before) const
{
    if (!before)
        return;
    if (before->size == file.observed.size)
        file.expected = before->hash;
    file.baseChunks = before->chunks;
    file.baseSize = before->size;
}

// Files the cache knows are taken as it has them; the others are read, those the base has with
// the same size hashed first, so that nothing is written when they turn out unchanged. The cache
// knows a file's hash, not its chunk list: a file stored in chunks is taken from it only when the
// base has it, with the base's list. A file read before the walk was made again and not changed
// since is taken as it was read.
void Snapshot::readFiles(const TreeProgress& progress)
{
    qint64 totalBytes = 0;
    qint64 cachedBytes = 0;
    QList<int> toRead;
    for (int index = 0; index < m_files.size(); ++index) {
        WalkedFile& file = m_files[index];
        totalBytes += file.observed.size;
        if (const auto earlier = m_readBefore.constFind(file.path);
            earlier != m_readBefore.cend() && earlier->observed.sameState(file.observed)) {
            file.state = earlier->state;
            file.hash = earlier->hash;
            file.size = earlier->size;
            file.chunks = earlier->chunks;
            continue;
        }
        const FolderEntry* before = baseEntry(file);
        if (m_trustCache) {
            if (const auto hash = m_options.cache->unchangedHash(file.cacheKey, file.observed)) {
                const bool asBefore = before && before->hash == *hash;
                if (asBefore || !storedInChunks(file)) {
                    file.state = WalkedFile::State::cached;
                    file.hash = *hash;
                    file.chunks = asBefore ? before->chunks : std::nullopt;
                    cachedBytes += file.observed.size;
                    continue;
                }
            }
        }
        expectAsBase(file, before);
        toRead.append(index);
    }
    // What the stat cache and the base give unread is looked for in the store while the others
    // are read: the looks wait for the disk or the network as the reads do.
    m_unreadFolders.clear();
    m_unread = unreadFiles(m_unreadFolders);
    const QList<ContentStore::Stored> toLook = notLookedFor(m_unread);
    std::future<std::vector<char>> looked;
    if (!toLook.isEmpty())
        looked = std::async(std::launch::async, [this, &toLook] { return m_store.holdsEach(toLook); });
    WalkedFile* const files = m_files.data(); // workers must not touch the list itself
    runInParallel(
        toRead.size(),
        [&](qsizetype job) {
            WalkedFile& file = files[toRead.at(job)];
            readFile(file);
            return file.size;
        },
        totalBytes, progress, cachedBytes);
    if (looked.valid())
        noteHeld(toLook, looked.get());
}

// The base's files stored in chunks in the folder `relativePath`, taken whole, and below it. A
// folder whose tree can't be read is listed: nothing below it is taken unseen.
void Snapshot::unreadBelow(const QString& relativePath, QList<Unread>& unread, QSet<QString>& unseen)
{
    m_base.chunkedFilesBelow(
        relativePath,
        [&](const FolderEntry& entry, const QString& folder) {
            unread.append({{entry.hash, entry.size, entry.chunks}, -1, folder});
        },
        [&](const QString& folder) { unseen.insert(folder); });
}

// The files stored in chunks that the snapshot takes unread as it stands; the folders whose
// base tree can't be read go to `unseen`.
QList<Snapshot::Unread> Snapshot::unreadFiles(QSet<QString>& unseen)
{
    QList<Unread> unread;
    for (const WalkedFolder& folder : std::as_const(m_folders)) {
        if (folder.taken) {
            unreadBelow(folder.relativePath, unread, unseen);
            continue;
        }
        for (const Node& node : folder.nodes) {
            if (node.file >= 0) {
                const WalkedFile& file = m_files.at(node.file);
                if (file.state == WalkedFile::State::cached && file.chunks)
                    unread.append({{file.hash, file.size, file.chunks}, node.file});
            } else if (node.folder < 0 && node.entry.kind == FolderEntry::Kind::file && node.entry.chunks) {
                unread.append({{node.entry.hash, node.entry.size, node.entry.chunks}, -1, folder.relativePath});
            }
        }
    }
    return unread;
}

// Their lists not looked for yet, each once.
QList<ContentStore::Stored> Snapshot::notLookedFor(const QList<Unread>& unread) const
{
    QList<ContentStore::Stored> toLook;
    QSet<ContentHash> lists;
    for (const Unread& item : unread) {
        if (!m_held.contains(*item.stored.chunks) && !lists.contains(*item.stored.chunks)) {
            lists.insert(*item.stored.chunks);
            toLook.append(item.stored);
        }
    }
    return toLook;
}

void Snapshot::noteHeld(const QList<ContentStore::Stored>& looked, const std::vector<char>& held)
{
    for (qsizetype i = 0; i < looked.size(); ++i)
        m_held.insert(*looked.at(i).chunks, held[size_t(i)] != 0);
}

// A file stored in chunks that this snapshot did not read (the stat cache gave it, or it is the
// base's in a folder that was not listed) is relied on only once the store is seen to hold its
// list and every pack (at least as long as its chunks end there, with no damage noted) or chunk
// the list names: a share that lost one (a restore, a sync tool, a teammate's cleanup) would
// otherwise leave the new version unreadable, and the working copy is removed once it is checked
// in. Each list is looked at once, on the worker threads, most while the other files are read
// (readFiles()). A file the stat cache gave that the store lacks is read and stored again as a
// changed file is: its chunks whose place is unusable are stored again, which heals the base
// version too, and a file that now holds something else changes its folders' trees. A folder not
// listed that holds one is to be listed: true when the walk must be made again for that (the
// files it read are not read again).
bool Snapshot::confirmUnread()
{
    const qsizetype unseenBefore = m_unseen.size();
    m_unseen.unite(m_unreadFolders);
    const QList<Unread>& unread = m_unread;
    // Their lists, packs and chunks are looked for each once, side by side (most while the
    // files were read).
    const QList<ContentStore::Stored> toLook = notLookedFor(unread);
    noteHeld(toLook, m_store.holdsEach(toLook));

    QList<int> toRead;
    for (const Unread& item : std::as_const(unread)) {
        if (m_held.value(*item.stored.chunks))
            continue;
        if (item.file >= 0)
            toRead.append(item.file);
        else
            m_unseen.insert(item.folder);
    }
    if (m_unseen.size() > unseenBefore)
        return true; // the files the stat cache gave are read after the walk
    WalkedFile* const files = m_files.data();
    for (const int index : std::as_const(toRead)) {
        files[index].state = WalkedFile::State::unread;
        expectAsBase(files[index], baseEntry(files[index]));
    }
    runInParallel(
        toRead.size(),
        [&](qsizetype job) {
            readFile(files[toRead.at(job)]);
            return qint64(0);
        },
        0, {});
    return false;
}

void Snapshot::readFile(WalkedFile& file)
{
    if (!m_local)
        refreshAttributes(file.path);
    if (storedInChunks(file)) {
        readChunked(file);
        record(file);
        return;
    }
    ContentStore::Stored stored;
    if (file.expected) {
        stored = m_store.hashFile(file.path);
        if (stored.hash == *file.expected)
            file.state = WalkedFile::State::fromBase;
        else if (m_store.reuseIntact(stored.hash, stored.size))
            file.state = WalkedFile::State::stored;
        else
            stored = m_batch.storeFile(file.path);
    } else {
        stored = m_batch.storeFile(file.path);
    }
    if (file.state != WalkedFile::State::fromBase)
        file.state = WalkedFile::State::stored;
    file.hash = stored.hash;
    file.size = stored.size;
    record(file);
}

// Read once: the chunks the base's list names are relied on when the store holds them by name at
// their size, the others are stored unless the store holds them intact.
void Snapshot::readChunked(WalkedFile& file)
{
    ContentStore::KnownChunks known;
    if (file.baseChunks) {
        try {
            const ChunkList list = ChunkList::read(m_store, *file.baseChunks, file.baseSize);
            for (const ChunkList::Chunk& chunk : list.chunks) {
                known.chunks.insert(chunk.hash);
                if (list.packed())
                    known.places.insert(chunk.hash, {list.packs.at(chunk.pack), chunk.offset});
            }
            known.list = file.baseChunks;
            for (const ChunkList::Part& part : list.parts)
                known.listParts.insert(part.hash);
        } catch (const StorageError& error) {
            // A list that is missing or damaged: as if the base had nothing there, every chunk is
            // looked for in the store. A share that fails fails the storing.
            if (error.kind() != StorageError::Kind::notFound && error.kind() != StorageError::Kind::corrupt)
                throw;
        }
    }
    const ContentStore::Stored stored = m_batch.storeChunkedInTurn(file.path, known);
    const bool asBefore = file.expected && stored.hash == *file.expected && stored.chunks == file.baseChunks;
    file.state = asBefore ? WalkedFile::State::fromBase : WalkedFile::State::stored;
    file.hash = stored.hash;
    file.size = stored.size;
    file.chunks = stored.chunks;
}

void Snapshot::record(const WalkedFile& file)
{
    if (!m_options.cache)
        return;
    if (file.size == file.observed.size) {
        StatCache::Entry entry = file.observed;
        entry.hash = file.hash;
        // When the listing began, so before the file was looked at: a write after that moves
        // its modification time past this.
        entry.recordedNs = m_startedNs;
        // Not on another file system mounted inside the source, which may keep a server's times.
        entry.fineTimes = m_local && entry.device == m_sourceDevice && entry.changedNs % 1'000'000'000 != 0;
        m_options.cache->record(file.cacheKey, entry);
    } else {
        m_options.cache->forget(file.cacheKey);
    }
}

} // namespace vantrel::snapshot
