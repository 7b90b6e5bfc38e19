/*
 * Support for benchmark programs: timing and small statistics, a seeded random generator that
 * writes reproducible file contents, whole-filesystem syncs, page-cache dropping and disk
 * settling, team bundles built through Clients and TeamWriter, and printing of results and
 * command-line handling. benchMain wraps a run function in a QCoreApplication and turns any
 * exception into exit status 1. A measurement goes through timed(), which prepares the
 * CacheControl (sync, drop, settle) before the clock starts and syncs the given folders before it
 * stops. Team builders open every writer through one Clients, so client identity, local folders
 * and poll interval are the same for all of them.
 */
#include "bench/bench_support.h"

#include "desktop/system_services.h"
#include "desktop/user_identity.h"
#include "engine/documents/document_application.h"
#include "engine/documents/document_type.h"
#include "engine/journal/journal.h"
#include "engine/storage/content_store.h"
#include "engine/storage/folder_tree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vantrel::bench {

namespace {

// Only the pointer is stored, so the text passed to setNoteTag() must stay alive for as long as
// note() may run.
const char* noteTag = "bench";

// Each call makes a new version id, so two calls with the same arguments still give two distinct
// versions sharing one manifest.
QJsonObject versionFields(const ContentHash& manifest, const QString& message, const DocumentType& type,
                          VersionOrigin origin)
{
    return QJsonObject{{QStringLiteral("version"), IdFor<Versions>::make().toString()},
                       {QStringLiteral("manifest"), manifest.toHex()},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("application"), DocumentApplication::empty(type).toJson().toObject()},
                       {QStringLiteral("origin"), toText(origin)}};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Small helpers.

void setNoteTag(const char* tag)
{
    noteTag = tag;
}

void note(const QString& text)
{
    // Flushed at once so that notes appear in order with anything the measured code prints.
    std::fprintf(stderr, "[%s] %s\n", noteTag, qPrintable(text));
    std::fflush(stderr);
}

void fail(const std::string& what)
{
    // errno is read when this runs, so call it directly after the failing system call; when errno
    // is zero only the text is thrown.
    throw std::runtime_error(what + (errno ? std::string(": ") + std::strerror(errno) : std::string()));
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Odd counts give the middle value; even counts give the upper of the two middle ones: {1, 2,
    // 3, 4} gives 3. An empty list gives 0. The copy is sorted, not the caller's vector.
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double medianRatio(const std::vector<double>& values, const std::vector<double>& bases)
{
    std::vector<double> ratios;
    // Values and bases are paired by index, up to the shorter of the two, so extra entries in
    // either vector are ignored.
    for (size_t index = 0; index < values.size() && index < bases.size(); ++index)
        ratios.push_back(values[index] / bases[index]);
    return median(ratios);
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    // The first three fields of /proc/loadavg are the 1, 5 and 15 minute load averages; "?" when
    // the file cannot be read.
    return QString::fromLatin1(file.readLine()).section(u' ', 0, 2);
}

void inTurn(int round, const std::function<void()>& first, const std::function<void()>& second)
{
    // Odd rounds run first then second, even rounds the reverse, so whatever one run leaves behind
    // (warm caches, dirty pages) favours each side on alternate rounds.
    if (round % 2 == 1) {
        first();
        second();
    } else {
        second();
        first();
    }
}

QString seconds(double value)
{
    // 0.0042 gives "4.20 ms", 0.25 gives "250.0 ms", 3.456 gives "3.46 s".
    if (value < 1.0)
        return QStringLiteral("%1 ms").arg(value * 1000.0, 0, 'f', value < 0.01 ? 2 : 1);
    return QStringLiteral("%1 s").arg(value, 0, 'f', 2);
}

QString mebibytes(double bytes, int decimals)
{
    return QStringLiteral("%1 MiB").arg(bytes / double(MiB), 0, 'f', decimals);
}

double statusBytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        fail("read /proc/self/status");
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A line such as "VmRSS:   1200 kB" gives 1200 × KiB bytes; only the first number after
        // the colon is read and the unit is taken to be kB.
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() * double(KiB);
    }
    // Reached only when no line starts with the field name and a colon.
    throw std::runtime_error(std::string("no ") + field + " in /proc/self/status");
}

QString runList(const std::vector<double>& values, const std::function<QString(double)>& format)
{
    QStringList parts;
    for (double value : values)
        parts << format(value);
    return parts.join(QStringLiteral(" / "));
}

QString fileSystemType(const QString& path)
{
    struct statfs info {};
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("?");
    // Known filesystem magic numbers map to names; any other is shown in hexadecimal.
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:
        return QStringLiteral("ext4");
    case 0x58465342:
        return QStringLiteral("xfs");
    case 0x9123683E:
        return QStringLiteral("btrfs");
    case 0x01021994:
        return QStringLiteral("tmpfs");
    case 0x6969:
        return QStringLiteral("nfs");
    case 0xFE534D42:
        return QStringLiteral("smb2");
    case 0x794C7630:
        return QStringLiteral("overlayfs");
    default:
        return QStringLiteral("0x%1").arg(static_cast<unsigned long>(info.f_type), 0, 16);
    }
}

Random::Random(std::uint64_t seed)
{
    // Each of the state words is made by advancing the seed by a constant and mixing its bits, so
    // one seed always yields the same sequence.
    for (auto& word : m_state) {
        seed += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        word = z ^ (z >> 31);
    }
}

std::uint64_t Random::next()
{
    // The result is taken from the state before it is advanced, then the words are mixed into each
    // other.
    const std::uint64_t result = rotl(m_state[1] * 5, 7) * 9;
    const std::uint64_t t = m_state[1] << 17;
    m_state[2] ^= m_state[0];
    m_state[3] ^= m_state[1];
    m_state[1] ^= m_state[2];
    m_state[0] ^= m_state[3];
    m_state[2] ^= t;
    m_state[3] = rotl(m_state[3], 45);
    return result;
}

void Random::fill(char* data, size_t size)
{
    size_t done = 0;
    // Whole 8-byte words first, then part of one more word for the tail: 13 bytes use one full
    // word and the first 5 bytes of a second. Bytes follow the host's byte order.
    for (; done + 8 <= size; done += 8) {
        const std::uint64_t word = next();
        std::memcpy(data + done, &word, 8);
    }
    if (done < size) {
        const std::uint64_t word = next();
        std::memcpy(data + done, &word, size - done);
    }
}

void writeAllAt(int fd, const char* data, size_t size, qint64 offset, const std::string& path)
{
    size_t written = 0;
    while (written < size) {
        // pwrite() may write less than asked; the loop continues from where it stopped and retries
        // on EINTR. The descriptor's file offset is left unchanged.
        const ssize_t result = ::pwrite(fd, data + written, size - written, offset + qint64(written));
        if (result < 0) {
            if (errno == EINTR)
                continue;
            fail("write " + path);
        }
        written += size_t(result);
    }
}

void writeRandom(int fd, qint64 offset, qint64 size, Random& random, std::vector<char>& buffer, const std::string& path)
{
    while (size > 0) {
        // The buffer bounds each write: 2.5 MiB with a 1 MiB buffer is written as 1, 1 and 0.5
        // MiB.
        const size_t chunk = size_t(std::min<qint64>(size, qint64(buffer.size())));
        random.fill(buffer.data(), chunk);
        writeAllAt(fd, buffer.data(), chunk, offset, path);
        offset += qint64(chunk);
        size -= qint64(chunk);
    }
}

std::vector<qint64> largeFileSizes(Random& random, qint64 total, int count, const char* what)
{
    std::vector<double> weights;
    double weightSum = 0;
    for (int index = 0; index < count; ++index) {
        // Each file gets a weight of 1 plus three times random.uniform(); its share of the total
        // is its weight over the sum of weights.
        weights.push_back(1.0 + 3.0 * random.uniform());
        weightSum += weights.back();
    }
    std::vector<qint64> sizes;
    qint64 assigned = 0;
    for (int index = 0; index < count; ++index) {
        // Shares are truncated, so the last file takes whatever remains and the sizes add up to
        // exactly `total`. With total 100 MiB and weights 1 and 3, the files get 25 MiB and 75
        // MiB.
        const qint64 size =
            index + 1 == count ? total - assigned : qint64(double(total) * weights[size_t(index)] / weightSum);
        assigned += size;
        // Any file under 8 MiB, the last one included, fails the whole plan rather than being
        // silently kept.
        if (size < 8 * MiB)
            throw std::runtime_error(std::string("the ") + what + " plan went wrong: a large file is too small");
        sizes.push_back(size);
    }
    return sizes;
}

void generateFiles(const QString& root, const std::vector<PackageFile>& plan, std::uint64_t seed)
{
    // One generator for the whole plan: the same seed and plan always give the same bytes in the
    // same files.
    Random random(seed);
    std::vector<char> buffer(static_cast<size_t>(MiB));
    for (const auto& file : plan) {
        const std::string path = (root + u'/' + file.path).toStdString();
        // Parent folders are created as needed, and existing files are truncated.
        fs::create_directories(fs::path(path).parent_path());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            fail("create " + path);
        writeRandom(fd, 0, file.size, random, buffer, path);
        if (::close(fd) != 0)
            fail("close " + path);
    }
    ::sync();
}

TreeTotals treeTotals(const QString& root)
{
    TreeTotals totals;
    std::error_code error;
    // Passing an error_code makes the iterator report failures instead of throwing; the loop stops
    // at the first error, which is then thrown below.
    for (fs::recursive_directory_iterator it(root.toStdString(), error), end; !error && it != end;
         it.increment(error)) {
        // is_regular_file() follows links, so links are excluded separately; only real files are
        // counted.
        if (it->is_regular_file(error) && !it->is_symlink(error)) {
            totals.bytes += qint64(it->file_size(error));
            ++totals.files;
        }
    }
    if (error)
        throw std::runtime_error("cannot list " + root.toStdString() + ": " + error.message());
    return totals;
}

void removeTree(const QString& path)
{
    std::error_code error;
    // Failure to remove is only noted, so cleanup never turns a finished run into an error.
    fs::remove_all(path.toStdString(), error);
    if (error)
        note(QStringLiteral("could not remove %1: %2").arg(path, QString::fromStdString(error.message())));
}

void syncFileSystemOf(const QString& path)
{
    // syncfs() flushes the whole filesystem that holds `path`, not just that file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("open " + path.toStdString());
    if (::syncfs(fd) != 0)
        fail("syncfs " + path.toStdString());
    ::close(fd);
}

void waitForBackgroundWork()
{
    // Waits at most 30 s and goes on regardless of whether the pool has finished.
    QThreadPool::globalInstance()->waitForDone(30000);
}

QString runProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForStarted())
        throw std::runtime_error("cannot start " + program.toStdString());
    // Closing the program's input lets it see end of file at once if it reads standard input.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    const QString output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    // A crash or a nonzero exit throws with the program's trimmed standard error; otherwise its
    // trimmed standard output is returned.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + ' ' + arguments.join(u' ').toStdString() + " failed: "
                                 + QString::fromUtf8(process.readAllStandardError()).trimmed().toStdString());
    return output;
}

double timedCopy(const QString& source, const QString& destination, double* withoutSync, const QStringList& alsoSync)
{
    const auto start = Clock::now();
    // --reflink=never forces a real copy of the data instead of shared extents, so the copy
    // actually writes the bytes.
    const int status = QProcess::execute(
        QStringLiteral("cp"), {QStringLiteral("-r"), QStringLiteral("--reflink=never"), source, destination});
    *withoutSync = secondsSince(start);
    syncFileSystemOf(destination);
    for (const QString& folder : alsoSync)
        syncFileSystemOf(folder);
    const double seconds = secondsSince(start);
    // The status is checked only after the syncs, so a failing cp still runs them before throwing.
    if (status != 0)
        throw std::runtime_error("cp failed");
    return seconds;
}

// ---------------------------------------------------------------------------------------------
// The page cache.

bool CacheControl::probe()
{
    // Drops once to learn whether this process may; later prepare() calls drop only when this
    // probe succeeded.
    m_canDrop = drop();
    return m_canDrop;
}

void CacheControl::prepare() const
{
    ::sync();
    // Once dropping worked, failing later throws rather than letting runs be measured with a warm
    // cache.
    if (m_canDrop && !drop())
        throw std::runtime_error("dropping the page cache stopped working");
    // Settling happens only after settleDiskOf() has named a folder.
    if (!m_probe.isEmpty())
        settle();
}

void CacheControl::settleDiskOf(const QString& folder)
{
    // The probe file is created in that folder on the first settle().
    m_probe = folder + QStringLiteral("/.settle-probe");
}

void CacheControl::settle() const
{
    const int fd = ::open(QFile::encodeName(m_probe).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("the disk's probe file can't be written: " + m_probe.toStdString());
    const std::array<char, 4096> block{};
    const auto start = Clock::now();
    int quiet = 0;
    // Writes one 4 KiB block at offset 0 and waits for it to reach the disk, over and over, until
    // three writes in a row each take less than quietMs, or longestS has passed. If quietMs were
    // 10, write times of 40, 3, 25, 2, 2 and 2 ms would stop after the sixth write.
    while (quiet < 3 && secondsSince(start) < longestS) {
        const auto begin = Clock::now();
        if (::pwrite(fd, block.data(), block.size(), 0) != qint64(block.size()) || ::fdatasync(fd) != 0) {
            ::close(fd);
            throw std::runtime_error("the disk's probe file can't be written: " + m_probe.toStdString());
        }
        // Any slow write starts the count of quiet writes again from zero.
        quiet = secondsSince(begin) * 1000 < quietMs ? quiet + 1 : 0;
    }
    ::close(fd);
    const double waited = secondsSince(start);
    // Every settle counts as a wait; one longer than stallMs also counts as a stall, and the
    // longest wait is kept.
    ++m_settling.waits;
    if (waited * 1000 > Settling::stallMs)
        ++m_settling.stalls;
    m_settling.longest = std::max(m_settling.longest, waited);
}

bool CacheControl::drop()
{
    ::sync();
    // Writing "3" asks Linux to free the page cache and also dentries and inodes; opening this
    // file normally needs root, so false here means cache dropping is unavailable.
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, "3", 1) == 1;
    ::close(fd);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Clients.

double timed(const CacheControl& cache, const QStringList& folders, const std::function<void()>& step)
{
    // The cache work happens before the clock starts, so dropping and settling are not part of the
    // figure.
    cache.prepare();
    const auto start = Clock::now();
    step();
    // The syncs run inside the timing, so writes count until they are on disk.
    for (const QString& folder : folders)
        syncFileSystemOf(folder);
    return secondsSince(start);
}

Clients::Clients(QString localRoot, bool createLocalFolders)
    : m_localRoot(std::move(localRoot)),
      m_createLocalFolders(createLocalFolders)
{
}

std::shared_ptr<FileManaging> Clients::fileManager(const QString& client) const
{
    // Each client has its own data, cache and downloads folders under the local root; they are
    // created here only when the Clients was made with createLocalFolders.
    const QString local = localFolder(client);
    if (m_createLocalFolders)
        fs::create_directories(local.toStdString());
    return std::make_shared<SystemFileManager>(local + QStringLiteral("/data"), local + QStringLiteral("/cache"),
                                               local + QStringLiteral("/downloads"));
}

ClientIdentity Clients::identity(const QString& client)
{
    // "writer1" becomes client "BENCH-WRITER1", user "writer1", display name "writer1 Editor" and
    // host "host-writer1".
    const QString user = client.toLower();
    return ClientIdentity{QStringLiteral("BENCH-") + client.toUpper(),
                          UserIdentity{user, user + QStringLiteral(" Editor"), QStringLiteral("host-") + user}};
}

std::shared_ptr<TeamBundle> Clients::create(const QString& root, const QString& client) const
{
    return quiet(
        TeamBundle::create(root, fileManager(client), std::make_shared<RecordingWorkspace>(), identity(client)));
}

std::shared_ptr<TeamBundle> Clients::open(const QString& root, const QString& client) const
{
    return quiet(TeamBundle::open(root, fileManager(client), std::make_shared<RecordingWorkspace>(), identity(client)));
}

std::shared_ptr<TeamBundle> Clients::quiet(std::shared_ptr<TeamBundle> team)
{
    // A poll interval of a day keeps background polling from running during the measurements.
    team->setPollInterval(std::chrono::hours(24));
    return team;
}

std::vector<IdFor<VersionBundle>> buildLargeTeam(const QString& root, const Clients& clients, std::uint64_t seed,
                                                 const LargeTeamShape& shape)
{
    std::vector<std::shared_ptr<TeamBundle>> writers;
    // The first writer creates the bundle; every other writer opens the same root.
    writers.push_back(clients.create(root, QStringLiteral("writer1")));
    for (int writer = 2; writer <= shape.writers; ++writer)
        writers.push_back(clients.open(root, QStringLiteral("writer%1").arg(writer)));

    // One stored tree stands for every version: nothing here reads them.
    Manifest manifest;
    manifest.rootKind = Manifest::RootKind::file;
    ManifestEntry entry;
    entry.hash = writers[0]->contents().storeBytes("<mlt version=\"7.22.0\"/>");
    // 23 is the byte length of the stored text above; the two must change together.
    entry.size = 23;
    manifest.entries.append(entry);
    const ContentHash manifestHash = storeTree(writers[0]->contents(), manifest);

    Random random(seed);
    std::vector<IdFor<VersionBundle>> collections;
    std::vector<IdFor<VersionBundle>> documents;
    std::vector<JournalChange> batch;
    // Commits the collected collection records as one batch; does nothing when the batch is empty.
    const auto flush = [&] {
        if (!batch.empty())
            writers[0]->commit(batch);
        batch.clear();
    };
    for (int index = 0; index < shape.collections; ++index) {
        const auto id = IdFor<VersionBundle>::make();
        collections.push_back(id);
        batch.push_back(
            {id,
             RecordKind::create,
             {{QStringLiteral("type"), DocumentType::collection().toJson()},
              {QStringLiteral("name"), QStringLiteral("Collection %1").arg(index + 1, 4, 10, QLatin1Char('0'))}}});
        // Collections are committed in batches of bundlesPerRecord creates.
        if (batch.size() == size_t(shape.bundlesPerRecord))
            flush();
    }
    flush();
    // Every writer polls so that each sees the collections before nesting documents into them.
    for (const auto& writer : writers)
        writer->poll();

    const DocumentType types[] = {DocumentType::kdenliveProject(), DocumentType::subtitles(),
                                  DocumentType::blenderProject(),  DocumentType::textDocument(),
                                  DocumentType::pdfDocument(),     DocumentType::ardourSession()};
    // Each writer records its own documents, a few to a record.
    std::vector<std::vector<JournalChange>> pending(static_cast<size_t>(shape.writers));
    std::vector<int> pendingBundles(static_cast<size_t>(shape.writers), 0);
    for (int index = 0; index < shape.documents; ++index) {
        // Documents go round-robin over the writers: with 3 writers, indices 0, 3 and 6 go to the
        // first writer.
        const size_t writer = size_t(index % shape.writers);
        auto& changes = pending[writer];
        const DocumentType& type = types[random.below(6)];
        const auto id = IdFor<VersionBundle>::make();
        documents.push_back(id);
        changes.push_back({id,
                           RecordKind::create,
                           {{QStringLiteral("type"), type.toJson()},
                            {QStringLiteral("name"), QStringLiteral("Shot %1").arg(index + 1, 5, 10, QLatin1Char('0'))},
                            {QStringLiteral("extension"), type.preferredExtension()}}});
        changes.push_back(
            {id, RecordKind::version,
             versionFields(manifestHash, QStringLiteral("Initial Commit"), type, VersionOrigin::imported)});
        // random.below(3) more versions after the initial one.
        const int moreVersions = random.below(3);
        for (int version = 0; version < moreVersions; ++version)
            changes.push_back({id, RecordKind::version,
                               versionFields(manifestHash, QStringLiteral("Revision %1").arg(version + 2), type,
                                             VersionOrigin::checkedIn)});
        changes.push_back({collections[size_t(random.below(shape.collections))],
                           RecordKind::nest,
                           {{QStringLiteral("child"), id.toString()}}});
        // One time in ten the document is also nested in a second randomly chosen collection,
        // which may be the same one.
        if (random.below(10) == 0)
            changes.push_back({collections[size_t(random.below(shape.collections))],
                               RecordKind::nest,
                               {{QStringLiteral("child"), id.toString()}}});
        // A writer commits when it has bundlesPerRecord documents pending, or when no later index
        // falls to it. With 10 documents and 3 writers, index 7 gives 7 + 3 ≥ 10, so the second
        // writer commits its rest there.
        if (++pendingBundles[writer] == shape.bundlesPerRecord || index + shape.writers >= shape.documents) {
            writers[writer]->commit(changes);
            changes.clear();
            pendingBundles[writer] = 0;
        }
    }
    // Only the documents are returned; the collection ids stay here.
    return documents;
}

TeamWriter::TeamWriter(std::shared_ptr<TeamBundle> team) : m_team(std::move(team))
{
    // Every document holds the same small file: what is measured is the records, not the contents.
    Manifest manifest;
    manifest.rootKind = Manifest::RootKind::file;
    ManifestEntry entry;
    entry.hash = m_team->contents().storeBytes("<mlt version=\"7.22.0\"/>");
    entry.size = 23;
    manifest.entries.append(entry);
    // Built once per writer; every add() refers to this manifest.
    m_manifest = storeTree(m_team->contents(), manifest);
}

TeamWriter::~TeamWriter() = default;

IdFor<VersionBundle> TeamWriter::add(const DocumentType& type, const QString& name,
                                     const std::optional<IdFor<VersionBundle>>& container, int versions)
{
    const auto id = IdFor<VersionBundle>::make();
    QJsonObject fields{{QStringLiteral("type"), type.toJson()}, {QStringLiteral("name"), name}};
    // Collections get no extension and no versions.
    if (type != DocumentType::collection())
        fields.insert(QStringLiteral("extension"), type.preferredExtension());
    push({id, RecordKind::create, fields});
    if (type != DocumentType::collection()) {
        push({id, RecordKind::version,
              versionFields(m_manifest, QStringLiteral("Initial Commit"), type, VersionOrigin::imported)});
        // Versions count on from 2 ("Cut 2", "Cut 3", …); `versions` of 1 or less adds only the
        // initial one.
        for (int version = 2; version <= versions; ++version)
            push({id, RecordKind::version,
                  versionFields(m_manifest, QStringLiteral("Cut %1").arg(version), type, VersionOrigin::checkedIn)});
    }
    if (container)
        push({*container, RecordKind::nest, {{QStringLiteral("child"), id.toString()}}});
    return id;
}

void TeamWriter::push(JournalChange change)
{
    m_batch.push_back(std::move(change));
    // The threshold counts changes, not documents: a document with a version and a nest adds
    // three.
    if (m_batch.size() >= size_t(bundlesPerRecord) * 3)
        flush();
}

void TeamWriter::flush()
{
    // The destructor does not flush, so callers must call flush() or the changes still batched are
    // never committed.
    if (!m_batch.empty())
        m_team->commit(m_batch);
    m_batch.clear();
}

void addVersion(TeamBundle& team, const IdFor<VersionBundle>& document, const DocumentType& type,
                const ContentHash& manifest, const QString& message)
{
    team.commit(RecordKind::version, document, versionFields(manifest, message, type, VersionOrigin::checkedIn));
}

DocumentType ordinaryDocumentType(int index)
{
    const DocumentType types[] = {DocumentType::kdenliveProject(), DocumentType::subtitles(),
                                  DocumentType::blenderProject(), DocumentType::textDocument()};
    // The four ordinary types take turns: index 5 gives subtitles.
    return types[index % 4];
}

QString buildWindowTeam(const QString& root, const Clients& clients, int documentCount, int eventCount)
{
    TeamWriter writer(clients.create(root, QStringLiteral("writer1")));
    const auto collection = writer.add(DocumentType::collection(), QStringLiteral("Footage"), std::nullopt);
    // The library sits inside the collection, and every event inside the library.
    const auto library = writer.add(DocumentType::library(), QStringLiteral("Main Library"), collection);
    for (int index = 0; index < eventCount; ++index)
        writer.add(DocumentType::event(), QStringLiteral("Event %1").arg(index + 1, 4, 10, QLatin1Char('0')), library);
    // Counting starts at 1, so documentCount − 1 ordinary documents are added, named from "Shot
    // 00001", all directly in the collection.
    for (int index = 1; index < documentCount; ++index)
        writer.add(ordinaryDocumentType(index), QStringLiteral("Shot %1").arg(index, 5, 10, QLatin1Char('0')),
                   collection);
    writer.flush();
    // The name of the collection every document was placed in.
    return QStringLiteral("Footage");
}

// ---------------------------------------------------------------------------------------------
// The run and the report.

QString verdict(bool pass)
{
    return pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
}

void printTable(const std::vector<Row>& rows)
{
    std::vector<QStringList> table{
        {QStringLiteral("Measure"), QStringLiteral("Figure"), QStringLiteral("Target"), QStringLiteral("Result")}};
    for (const auto& row : rows)
        table.push_back({row.measure, row.figure, row.target, row.result});
    printColumns(table);
}

void printColumns(const std::vector<QStringList>& rows)
{
    std::vector<qsizetype> widths;
    for (const auto& row : rows) {
        // Every column is at least 6 wide, and a row with more cells adds columns.
        widths.resize(std::max(widths.size(), size_t(row.size())), 6);
        for (qsizetype column = 0; column < row.size(); ++column)
            widths[size_t(column)] = std::max(widths[size_t(column)], row[column].size());
    }
    const auto line = [&](const QStringList& row) {
        std::string text = "|";
        for (size_t column = 0; column < widths.size(); ++column) {
            // Rows shorter than the widest one get blank cells.
            const QString cell = qsizetype(column) < row.size() ? row[qsizetype(column)] : QString();
            text += ' ' + cell.leftJustified(widths[column]).toStdString() + " |";
        }
        std::printf("%s\n", text.c_str());
    };
    for (size_t index = 0; index < rows.size(); ++index) {
        line(rows[index]);
        // The first row is the header and is followed by a dashed rule.
        if (index == 0) {
            std::string rule = "|";
            for (const qsizetype width : widths)
                rule += std::string(size_t(width) + 2, '-') + '|';
            std::printf("%s\n", rule.c_str());
        }
    }
}

std::optional<Options> parseOptions(const QStringList& arguments, const char* program, const char* defaultFolder,
                                    const char* space)
{
    // Defaults: the given folder, data removed afterwards. When several folders are given, the
    // last wins.
    Options options{QString::fromUtf8(defaultFolder), false};
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--keep-data")) {
            options.keep = true;
        } else if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            std::printf("usage: %s [FOLDER] [--keep-data]\n"
                        "  FOLDER  where to generate and measure (default %s); needs %s free\n",
                        program, defaultFolder, space);
            // Help prints usage and returns no options, so the caller ends without running.
            return std::nullopt;
        } else {
            options.base = argument;
        }
    }
    return options;
}

WorkFolder::WorkFolder(const QString& base, const QString& prefix, bool keep, qint64 needed) : m_keep(keep)
{
    fs::create_directories(base.toStdString());
    struct statvfs space {};
    // f_bavail × f_frsize is the space available to unprivileged users; when statvfs() itself
    // fails, the check is skipped.
    if (::statvfs(QFile::encodeName(base).constData(), &space) == 0
        && qint64(space.f_bavail) * qint64(space.f_frsize) < needed)
        throw std::runtime_error("less than " + std::to_string(needed / GiB) + " GiB free in " + base.toStdString());

    // The process id in the name keeps concurrent runs in the same base apart; an existing folder
    // of that name is refused, never reused.
    m_path = QDir(base).absoluteFilePath(QStringLiteral("%1-%2").arg(prefix).arg(::getpid()));
    if (QFileInfo::exists(m_path))
        throw std::runtime_error(m_path.toStdString() + " exists already");
    fs::create_directories(m_path.toStdString());
}

WorkFolder::~WorkFolder()
{
    // With --keep-data the generated folder is left for inspection.
    if (!m_keep)
        removeTree(m_path);
}

int benchMain(int argc, char** argv, const char* program, int (*run)(const QStringList&))
{
    // Created before run() so that Qt classes used in the benchmark have an application object.
    QCoreApplication app(argc, argv);
    setNoteTag(program);
    try {
        // The program name is dropped from the arguments; any exception is printed with the
        // program's name and ends with status 1.
        return run(app.arguments().mid(1));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", program, error.what());
        return 1;
    }
}

} // namespace vantrel::bench
