/*
 * Reads a base version's folder trees lazily, one path at a time, and caches what it read by path.
 * folder() is the only place that reads and caches trees. To find a folder's hash it calls
 * folderHash(), which asks entry() in the parent folder, which calls folder() for the parent. A
 * lookup therefore climbs to the root, and each folder on the way is read once and kept in
 * m_folders, failures included as null. Every tree that folder() accepts adds its entries' hashes
 * to m_trees or m_contents. chunkedFilesBelow() reads subtrees through the reader directly and
 * touches neither the cache nor those sets.
 */
#include "engine/storage/base_tree.h"

#include "foundation/error.h"

#include <algorithm>

namespace vantrel {

const FolderEntry* findEntry(const FolderTree& tree, const QString& name)
{
    // A binary search, so entries must be sorted by name under QString's operator<. lower_bound
    // gives the first entry not less than `name`. The equality check then rejects a near miss:
    // looking for "b" among ["a", "c"] lands on "c" and returns null.
    const auto found =
        std::lower_bound(tree.entries.cbegin(), tree.entries.cend(), name,
                         [](const FolderEntry& entry, const QString& wanted) { return entry.name < wanted; });
    return found != tree.entries.cend() && found->name == name ? &*found : nullptr;
}

BaseTree::BaseTree(const ContentStore& store, std::optional<ContentHash> root)
    : m_reader(store, true, TreeReader::Recent::use),
      m_root(root)
{
    // The root tree counts as used from the start, before anything of it is read.
    if (m_root)
        m_trees.insert(*m_root);
}

std::optional<ContentHash> BaseTree::folderHash(const QString& relativePath)
{
    if (relativePath.isEmpty())
        return m_root;
    // Splits at the last slash: "a/b/c" gives folder "a/b" and name "c"; "c" gives slash -1, so
    // folder "" (the root) and mid(0) = "c".
    const auto slash = relativePath.lastIndexOf(u'/');
    const FolderEntry* found = entry(slash < 0 ? QString() : relativePath.first(slash), relativePath.mid(slash + 1));
    // Any entry that isn't a directory, such as a file of the same name, means the base has no
    // folder there.
    if (!found || found->kind != FolderEntry::Kind::directory)
        return std::nullopt;
    return found->hash;
}

const FolderEntry* BaseTree::entry(const QString& folderPath, const QString& name)
{
    const FolderTree* tree = folder(folderPath);
    // A file root has no entries to look up by name.
    return tree && !tree->isFile ? findEntry(*tree, name) : nullptr;
}

void BaseTree::chunkedFilesBelow(const QString& relativePath,
                                 const std::function<void(const FolderEntry&, const QString&)>& file,
                                 const std::function<void(const QString&)>& unreadable)
{
    const FolderTree* top = folder(relativePath);
    // A top folder that is missing or can't be read is reported under its own path, and nothing
    // below it is visited.
    if (!top) {
        unreadable(relativePath);
        return;
    }
    // A generic lambda can't name itself, so it recurses by being handed itself as `self`.
    const auto below = [&](const auto& self, const FolderTree& tree, const QString& path) -> void {
        for (const FolderEntry& entry : tree.entries) {
            // Files whose entry has no chunks are skipped.
            if (entry.kind == FolderEntry::Kind::file && entry.chunks) {
                file(entry, path);
            } else if (entry.kind == FolderEntry::Kind::directory) {
                const QString child = path.isEmpty() ? entry.name : path + u'/' + entry.name;
                // As folder() reads it: not below the deepest a tree may be, and never a file root.
                std::shared_ptr<const FolderTree> subfolder;
                // The same depth rule as in folder(): "a/b" has one slash, so it is read only
                // while maxDepth is above 1.
                if (child.count(u'/') < treeLimits::maxDepth) {
                    try {
                        subfolder = m_reader.read(entry.hash);
                    } catch (const Error&) {
                        // Unreadable: listed instead.
                    }
                }
                // A subtree that turns out to be a file root is reported as unreadable, as is a
                // failed or over-deep read.
                if (subfolder && !subfolder->isFile)
                    self(self, *subfolder, child);
                else
                    unreadable(child);
            }
        }
    };
    below(below, *top, relativePath);
}

const FolderTree* BaseTree::folder(const QString& relativePath)
{
    // Cached answers include null ones, so a folder that failed to read is not tried again.
    if (const auto known = m_folders.constFind(relativePath); known != m_folders.cend())
        return known->get();
    std::shared_ptr<const FolderTree> tree;
    // "" and "a" both have zero slashes. A path with maxDepth slashes or more is never read and is
    // cached as null.
    if (relativePath.count(u'/') < treeLimits::maxDepth) {
        if (const auto hash = folderHash(relativePath)) {
            try {
                tree = m_reader.read(*hash);
            } catch (const Error&) {
                // Unreadable: the new version is made without this part of the base.
            }
        }
    }
    // Only the root may be a file root. Elsewhere one is treated as an unreadable folder.
    if (tree && tree->isFile && !relativePath.isEmpty())
        tree.reset();
    if (tree) {
        for (const FolderEntry& item : tree->entries) {
            if (item.kind == FolderEntry::Kind::file)
                m_contents.insert(item.hash);
            else if (item.kind == FolderEntry::Kind::directory)
                m_trees.insert(item.hash);
        }
    }
    // Stored even when null, so that later calls and callers of entry() get the same answer.
    m_folders.insert(relativePath, tree);
    return tree.get();
}

} // namespace vantrel
