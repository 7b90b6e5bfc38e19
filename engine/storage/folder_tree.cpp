/*
 * Turns a folder tree (one folder's entries, or a single file) into JSON text and back, checking
 * every rule on the way in. readTree() walks the trees under a root hash level by level through a
 * TreeReader and flattens them into a Manifest sorted by path. storeTree() does the reverse,
 * storing the deepest folders first so that each parent can hold its children's hashes.
 * collectTreeReferences() gathers every hash a root reaches: trees, file contents, chunk lists,
 * their chunks, packs and parts. TreeReader looks in its own map, then in the store's cache of
 * recent trees, and only then reads the store.
 */
#include "engine/storage/folder_tree.h"

#include "engine/storage/content_store.h"
#include "engine/storage/parallel_jobs.h"
#include "engine/storage/read_limits.h"
#include "engine/storage/tree_cache.h"
#include "foundation/json_coding.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

// toJson() writes this number and fromJson() accepts no other, so a tree of any other format fails
// to decode.
constexpr int formatVersion = 2;
// Sizes are JSON numbers: whole numbers are exact up to 2^53.
constexpr double largestExactSize = 9007199254740992.0;
// Folders of one level read at once when there are this many.
constexpr qsizetype parallelReadThreshold = 4;

void appendJsonString(QByteArray& out, const QString& text)
{
    out += '"';
    for (const char c : text.toUtf8()) {
        // Compared unsigned: where char is signed, UTF-8 bytes above 0x7f would be negative and
        // would land in the escaping branch.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
}

// Writes the fields of a file without braces, for both a file entry in a folder and the tree of a
// single file. The executable and chunks fields are written only when set; readFileFields() leaves
// the entry's own values when they are missing.
void appendFileFields(QByteArray& out, const FolderEntry& entry)
{
    out += "\"hash\":\"";
    out += entry.hash.toHex().toLatin1();
    out += "\",\"size\":";
    out += QByteArray::number(entry.size);
    if (entry.executable)
        out += ",\"executable\":true";
    if (entry.chunks) {
        out += ",\"chunks\":\"";
        out += entry.chunks->toHex().toLatin1();
        out += '"';
    }
}

QJsonValue member(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key));
}

void readFileFields(const QJsonObject& object, FolderEntry& entry)
{
    entry.kind = FolderEntry::Kind::file;
    entry.hash = ContentHash::fromJson(member(object, "hash"));
    const QJsonValue size = member(object, "size");
    const double number = size.toDouble(-1);
    // Accepts only a JSON number that is whole and from 0 to 2^53 inclusive. For example, 1.5, -1
    // or 1e20 are refused, and so is a size written as a string.
    if (!size.isDouble() || number < 0 || number > largestExactSize || std::trunc(number) != number)
        throw DecodingError(QStringLiteral("The size of \"%1\" is not a whole number of bytes.").arg(entry.name));
    entry.size = static_cast<qint64>(number);
    const QJsonValue executable = member(object, "executable");
    if (!executable.isUndefined())
        entry.executable = JsonCoding<bool>::decode(executable);
    const QJsonValue chunks = member(object, "chunks");
    if (!chunks.isUndefined())
        entry.chunks = ContentHash::fromJson(chunks);
}

// Decodes one element of a folder's list. "folder" maps to Kind::directory and "link" to
// Kind::symlink, as in toJson(); any other kind fails. Name order and validity are checked later,
// in validate().
FolderEntry entryFromJson(const QJsonValue& json)
{
    if (!json.isObject())
        throw DecodingError(QStringLiteral("An entry of a folder tree is not an object."));
    const QJsonObject object = json.toObject();
    FolderEntry entry;
    entry.name = JsonCoding<QString>::decode(member(object, "name"));
    const QString kind = JsonCoding<QString>::decode(member(object, "kind"));
    if (kind == u"file") {
        readFileFields(object, entry);
    } else if (kind == u"folder") {
        entry.kind = FolderEntry::Kind::directory;
        entry.hash = ContentHash::fromJson(member(object, "tree"));
    } else if (kind == u"link") {
        entry.kind = FolderEntry::Kind::symlink;
        entry.target = JsonCoding<QString>::decode(member(object, "target"));
    } else {
        throw DecodingError(QStringLiteral("\"%1\" is not a kind of folder entry.").arg(kind));
    }
    return entry;
}

// The depth limit is checked before the read, so a chain of nested folders stops at
// treeLimits::maxDepth without reading deeper. A tree that holds a single file is refused here,
// because only a root may be one.
std::shared_ptr<const FolderTree> readSubfolder(TreeReader& reader, const ContentHash& hash, const QString& path,
                                                int depth)
{
    if (depth > treeLimits::maxDepth)
        throw DecodingError(QStringLiteral("The folder \"%1\" is nested more than %2 folders deep.")
                                .arg(path)
                                .arg(treeLimits::maxDepth));
    auto tree = reader.read(hash);
    if (tree->isFile)
        throw DecodingError(QStringLiteral("The tree of the folder \"%1\" is a file.").arg(path));
    return tree;
}

} // namespace

// Writes the text directly in the order of `entries`, so the same tree always gives the same
// bytes. The reserve is only a guess of about 120 bytes per entry.
QByteArray FolderTree::toJson() const
{
    QByteArray out;
    out.reserve(64 + entries.size() * 120);
    out += "{\"format\":";
    out += QByteArray::number(formatVersion);
    if (isFile) {
        out += ",\"kind\":\"file\",";
        if (!entries.isEmpty())
            appendFileFields(out, entries.first());
        out += '}';
        return out;
    }
    out += ",\"kind\":\"folder\",\"entries\":[";
    bool first = true;
    for (const FolderEntry& entry : entries) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"name\":";
        appendJsonString(out, entry.name);
        switch (entry.kind) {
        case FolderEntry::Kind::file:
            out += ",\"kind\":\"file\",";
            appendFileFields(out, entry);
            break;
        case FolderEntry::Kind::directory:
            out += ",\"kind\":\"folder\",\"tree\":\"";
            out += entry.hash.toHex().toLatin1();
            out += '"';
            break;
        case FolderEntry::Kind::symlink:
            out += ",\"kind\":\"link\",\"target\":";
            appendJsonString(out, entry.target);
            break;
        }
        out += '}';
    }
    out += "]}";
    return out;
}

// The format is checked before anything else. The tree is decoded by kind, and validate() then
// runs, so every tree this returns has met its rules.
FolderTree FolderTree::fromJson(const QByteArray& json)
{
    const QJsonValue document = parseJsonText(json);
    if (!document.isObject())
        throw DecodingError(QStringLiteral("A folder tree is not an object."));
    const QJsonObject object = document.toObject();
    const int format = JsonCoding<int>::decode(member(object, "format"));
    if (format != formatVersion)
        throw DecodingError(QStringLiteral("Folder tree format %1 is not supported.").arg(format));

    FolderTree tree;
    const QString kind = JsonCoding<QString>::decode(member(object, "kind"));
    if (kind == u"file") {
        tree.isFile = true;
        FolderEntry entry;
        readFileFields(object, entry);
        tree.entries.append(entry);
    } else if (kind == u"folder") {
        const QJsonValue list = member(object, "entries");
        if (!list.isArray())
            throw DecodingError(QStringLiteral("The folder tree has no list of entries."));
        const QJsonArray array = list.toArray();
        tree.entries.reserve(array.size());
        for (const QJsonValue& item : array)
            tree.entries.append(entryFromJson(item));
    } else {
        throw DecodingError(QStringLiteral("\"%1\" is not a kind of tree.").arg(kind));
    }
    tree.validate();
    return tree;
}

// A single-file tree must hold exactly one unnamed file. In a folder, names must be valid and
// strictly increasing, so a repeat fails: for "a", "a" it fails on the second. A link needs a
// target that is not empty and has no NUL.
void FolderTree::validate() const
{
    if (isFile) {
        if (entries.size() != 1 || entries.first().kind != FolderEntry::Kind::file || !entries.first().name.isEmpty())
            throw DecodingError(QStringLiteral("The tree of a single file must hold exactly one unnamed file."));
        return;
    }
    const QString* previous = nullptr;
    for (const FolderEntry& entry : entries) {
        if (!isValidManifestName(entry.name))
            throw DecodingError(QStringLiteral("\"%1\" is not a valid name in a folder.").arg(entry.name));
        if (previous && !(*previous < entry.name))
            throw DecodingError(QStringLiteral("The folder entry \"%1\" is out of order or repeated.").arg(entry.name));
        if (entry.kind == FolderEntry::Kind::symlink && (entry.target.isEmpty() || entry.target.contains(QChar(0))))
            throw DecodingError(QStringLiteral("The link \"%1\" has no valid target.").arg(entry.name));
        previous = &entry.name;
    }
}

// The lookup order is this reader's map under its mutex, then the store's recent-tree cache (only
// when m_recent is Recent::use), then the store itself, whose read is capped by
// readLimits::folderTree. A tree read from the store goes into the cache unless m_recent is
// Recent::ignore. The mutex is not held during the read, so two threads may read one hash at once.
// The later insert replaces the earlier one, and both returned trees are equal.
std::shared_ptr<const FolderTree> TreeReader::read(const ContentHash& hash)
{
    {
        const std::lock_guard lock(m_mutex);
        if (const auto found = m_read.constFind(hash); found != m_read.cend())
            return *found;
    }
    TreeCache& recent = m_store.recentTrees();
    std::shared_ptr<const FolderTree> tree = m_recent == Recent::use ? recent.find(hash) : nullptr;
    if (!tree) {
        tree = std::make_shared<const FolderTree>(FolderTree::fromJson(m_store.readBytes(hash, readLimits::folderTree)));
        if (m_recent != Recent::ignore)
            recent.insert(hash, tree);
    }
    // Only a reader with m_keep set fills its map. Any other reader goes back to the cache or the
    // store for each call.
    if (!m_keep)
        return tree;
    const std::lock_guard lock(m_mutex);
    return *m_read.insert(hash, std::move(tree));
}

Manifest readTree(const ContentStore& store, const ContentHash& root)
{
    TreeReader reader(store);
    return readTree(reader, root);
}

// Walks the trees breadth-first from the root. A single-file root gives a manifest of one unnamed
// file.
Manifest readTree(TreeReader& reader, const ContentHash& root)
{
    const auto top = reader.read(root);
    Manifest manifest;
    if (top->isFile) {
        const FolderEntry& file = top->entries.first();
        manifest.rootKind = Manifest::RootKind::file;
        manifest.entries.append(
            {QString(), ManifestEntry::Kind::file, file.hash, file.size, file.executable, QString(), file.chunks});
        return manifest;
    }

    // Level by level, the folders of a level read at once: on a share each read waits.
    struct Pending {
        QString path;
        ContentHash hash;
        std::shared_ptr<const FolderTree> tree;
    };
    QList<Pending> level{{QString(), root, top}};
    qint64 count = top->entries.size();
    for (int depth = 0; !level.isEmpty(); ++depth) {
        // `count` holds the entries of every folder read so far, including the level about to be
        // expanded. A tree over treeLimits::maxEntries therefore fails before its next level is
        // read.
        if (count > treeLimits::maxEntries)
            throw DecodingError(QStringLiteral("The tree holds more than %1 items.").arg(treeLimits::maxEntries));
        QList<Pending> next;
        for (const Pending& folder : std::as_const(level)) {
            for (const FolderEntry& entry : folder.tree->entries) {
                const QString path = folder.path.isEmpty() ? entry.name : folder.path + u'/' + entry.name;
                // A folder's manifest entry carries only its path and kind. Its tree hash goes
                // into `next`, and the tree is read in the step below.
                ManifestEntry item{path, entry.kind, {}, 0, false, {}};
                if (entry.kind == FolderEntry::Kind::file) {
                    item.hash = entry.hash;
                    item.size = entry.size;
                    item.executable = entry.executable;
                    item.chunks = entry.chunks;
                } else if (entry.kind == FolderEntry::Kind::symlink) {
                    item.target = entry.target;
                } else {
                    next.append({path, entry.hash, nullptr});
                }
                manifest.entries.append(std::move(item));
            }
        }
        Pending* const pending = next.data(); // workers must not touch the list itself
        const auto readOne = [&](qsizetype index) {
            Pending& folder = pending[index];
            folder.tree = readSubfolder(reader, folder.hash, folder.path, depth + 1);
            return qint64(0);
        };
        // With fewer than four folders at a level, they are read one after another on this thread.
        // With more, runInParallel() spreads them out, and each worker writes only its own
        // element's tree.
        if (next.size() >= parallelReadThreshold) {
            runInParallel(next.size(), readOne, 0, {});
        } else {
            for (qsizetype index = 0; index < next.size(); ++index)
                readOne(index);
        }
        // Counted before anything of the next level is kept: folders named many times would
        // otherwise be expanded first.
        for (const Pending& folder : std::as_const(next))
            count += folder.tree->entries.size();
        level = std::move(next);
    }
    // Entries are appended level by level, so they are sorted by path at the end. For example,
    // "a/b" from the second level lands after "a" and before "a0", because '/' sorts before '0'.
    std::sort(manifest.entries.begin(), manifest.entries.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
    return manifest;
}

ContentHash storeTree(ContentStore& store, const Manifest& manifest)
{
    // The manifest is validated first, and the code below depends on that: a file root holds one
    // entry, and every parent folder has its own entry.
    manifest.validate();
    if (manifest.rootKind == Manifest::RootKind::file) {
        const ManifestEntry& file = manifest.entries.first();
        FolderTree tree{true,
                        {{QString(), FolderEntry::Kind::file, file.hash, file.size, file.executable, {}, file.chunks}}};
        return store.storeBytes(tree.toJson());
    }
    // The manifest lists folders before what they hold, and siblings in the order of their names.
    QHash<QString, FolderTree> folders{{QString(), FolderTree()}};
    for (const ManifestEntry& entry : manifest.entries) {
        const auto slash = entry.path.lastIndexOf(u'/');
        const QString parent = slash < 0 ? QString() : entry.path.first(slash);
        folders[parent].entries.append({entry.path.mid(slash + 1), entry.kind, entry.hash, entry.size, entry.executable,
                                        entry.target, entry.chunks});
        if (entry.kind == ManifestEntry::Kind::directory)
            folders.insert(entry.path, FolderTree());
    }
    // Deepest first, so that every subfolder's hash is known before its folder is written.
    QStringList paths = folders.keys();
    // A parent's path is a strict prefix of its child's path, so sorting by length writes every
    // folder before its parent. The root's empty path comes last, and the loop returns there.
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& path : std::as_const(paths)) {
        FolderTree& tree = folders[path];
        const ContentHash hash = store.storeBytes(tree.toJson());
        if (path.isEmpty())
            return hash;
        const auto slash = path.lastIndexOf(u'/');
        FolderTree& parent = folders[slash < 0 ? QString() : path.first(slash)];
        const QString name = path.mid(slash + 1);
        // The child's entry is found by binary search on its name, which works because siblings
        // are in name order. Its hash is replaced by that of the tree just stored, before the
        // parent itself is written.
        const auto found =
            std::lower_bound(parent.entries.begin(), parent.entries.end(), name,
                             [](const FolderEntry& entry, const QString& wanted) { return entry.name < wanted; });
        found->hash = hash;
    }
    // The root's entry, added at the start, is always last in `paths`, so the loop always returns
    // before this line.
    Q_UNREACHABLE();
}

// Depth-first. `visitedTrees` is shared across calls, so a tree seen before, from this root or
// another one, is skipped along with everything under it.
void collectTreeReferences(TreeReader& reader, const ContentHash& root, QSet<ContentHash>& visitedTrees,
                           QSet<ContentHash>& referenced)
{
    const auto visit = [&](const auto& self, const ContentHash& hash, const QString& path, int depth) -> void {
        if (visitedTrees.contains(hash))
            return;
        // The root is read without the depth and kind checks, so it may be a single-file tree.
        // Subfolders go through readSubfolder().
        const auto tree = depth == 0 ? reader.read(hash) : readSubfolder(reader, hash, path, depth);
        visitedTrees.insert(hash);
        referenced.insert(hash);
        for (const FolderEntry& entry : tree->entries) {
            if (entry.kind == FolderEntry::Kind::file) {
                referenced.insert(entry.hash);
                // Chunk lists go into `visitedTrees` as well, so a list shared by several files is
                // read only once. It is read with the file's size.
                if (entry.chunks && !visitedTrees.contains(*entry.chunks)) {
                    const ChunkList list = ChunkList::read(reader.store(), *entry.chunks, entry.size);
                    for (const ChunkList::Chunk& chunk : list.chunks)
                        referenced.insert(chunk.hash);
                    // Packs are named apart from objects; a kept list keeps every pack it names.
                    for (const ContentHash& pack : list.packs)
                        referenced.insert(pack);
                    // And the parts of a list stored in parts.
                    for (const ChunkList::Part& part : list.parts)
                        referenced.insert(part.hash);
                    visitedTrees.insert(*entry.chunks);
                    referenced.insert(*entry.chunks);
                }
            } else if (entry.kind == FolderEntry::Kind::directory)
                self(self, entry.hash, path.isEmpty() ? entry.name : path + u'/' + entry.name, depth + 1);
        }
    };
    visit(visit, root, QString(), 0);
}

} // namespace vantrel
