/*
 * Turns names people type into single plain file names and extensions, and picks a free name in a
 * folder by appending a number. safeFileName and safeExtension both go through cleanedName, which
 * replaces separators and invisible characters, neutralises leading dots and cuts the name to a
 * UTF-8 byte limit. uniqueFileName makes its inputs safe, then compares candidates case-folded
 * against the folder's listing and an optional caller-held set, and also checks the exact path on
 * disk.
 */
#include "engine/documents/file_names.h"

#include <QDir>
#include <QFileInfo>

namespace vantrel {

namespace {

constexpr int maximumBytes = 200;
constexpr int maximumExtensionBytes = 40;

bool isUnsafeCharacter(QChar c)
{
    // Slashes would split the name into a path; control characters, DEL and Unicode format
    // characters are invisible in names.
    return c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Format;
}

// Replaces what a file name can't hold, drops leading dots and cuts at a character boundary
// (surrogate pairs stay whole) to stay within `limit` bytes of UTF-8.
QString cleanedName(const QString& name, int limit)
{
    QString safe;
    safe.reserve(name.size());
    for (const QChar c : name)
        safe += isUnsafeCharacter(c) ? u'_' : c;
    safe = safe.trimmed();
    while (safe.startsWith(u'.'))
        safe.replace(0, 1, u'_');
    while (safe.toUtf8().size() > limit)
        safe.chop(safe.size() >= 2 && safe.at(safe.size() - 1).isLowSurrogate() ? 2 : 1);
    // Trimmed again because cutting can leave a trailing space.
    return safe.trimmed();
}

QString withExtension(const QString& base, const QString& extension)
{
    return extension.isEmpty() ? base : base + QLatin1Char('.') + extension;
}

} // namespace

QString safeFileName(const QString& name)
{
    const QString safe = cleanedName(name, maximumBytes);
    return safe.isEmpty() ? QStringLiteral("Untitled") : safe;
}

QString safeExtension(const QString& extension)
{
    QString trimmed = extension.trimmed();
    while (trimmed.startsWith(u'.'))
        trimmed.remove(0, 1);
    return cleanedName(trimmed, maximumExtensionBytes);
}

QString uniqueFileName(const QString& folder, const QString& givenBase, const QString& givenExtension,
                       QSet<QString>* taken)
{
    const QString base = safeFileName(givenBase);
    const QString extension = safeExtension(givenExtension);
    QSet<QString> present;
    if (!folder.isEmpty()) {
        // Hidden and system entries are listed too, so a hidden file whose name folds to the same
        // text also blocks a candidate.
        for (const QString& entry :
             QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            present.insert(entry.toCaseFolded());
    }
    const auto isTaken = [&](const QString& candidate) {
        const QString folded = candidate.toCaseFolded();
        return present.contains(folded) || (taken && taken->contains(folded))
               || (!folder.isEmpty() && QFileInfo::exists(folder + QLatin1Char('/') + candidate));
    };
    QString candidate = withExtension(base, extension);
    // Numbering starts at 2: with "Cut.kdenlive" taken, the next try is "Cut 2.kdenlive", then
    // "Cut 3.kdenlive".
    for (int number = 2; isTaken(candidate); ++number)
        candidate = withExtension(base + QLatin1Char(' ') + QString::number(number), extension);
    // Recording the folded choice lets a caller that picks several names in one pass avoid giving
    // two of them the same name before any file exists.
    if (taken)
        taken->insert(candidate.toCaseFolded());
    return candidate;
}

} // namespace vantrel
