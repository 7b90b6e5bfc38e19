// engine_bench: a new version after a 1 MiB edit, the engine's beside git's commit of the same edit.
//
// The engine makes a new version the way a user does: by checking in a working copy that it has
// watched since its check-out. Beside it, the same package stored from a folder that nobody
// watched (storeVersion, the whole walk with the stat cache), so that the walk's cost stays shown.
// Both packages (2,000 and 8,000 files) are measured in the same rounds, one right after the
// other, so that their ratio compares steps of the same minute.

#include "bench/engine_bench.h"
#include "bench/git_repository.h"
#include "engine/bundle/team_bundle.h"
#include "engine/documents/document_application.h"
#include "engine/s3_service.h"
#include "engine/storage/change_watcher.h"
#include "engine/versioning/versioning_service.h"
#include "support/sync_wait.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vantrel::bench {

using vantrel::testing::syncWait;

namespace {

// One package in its two stores, each holding it as its first version: a team bundle and a git
// repository whose working tree is the generated folder.
struct Side {
    QString source;
    QString root;
    QString local;
    std::shared_ptr<TeamBundle> team;
    std::shared_ptr<VersioningService> service;
    std::unique_ptr<GitRepository> git;
    QString first; // git's first commit
    int lastEdit = 0;
    QString workingCopy;
    VersionFigures figures;
};

std::unique_ptr<Side> prepareSide(BenchContext& context, const PackageShape& shape, const QString& source)
{
    auto side = std::make_unique<Side>();
    side->source = source;
    VersionFigures& figures = side->figures;
    figures.shape = shape;
    note(QStringLiteral("generating %1 files in %2").arg(shape.files).arg(source));
    figures.generateSeconds = generatePackage(source, shape);
    const auto generatedAt = Clock::now();

    // The engine's side: a team bundle holding the package as its first version.
    side->root = context.work + QStringLiteral("/Versions-%1.vantrelteam").arg(shape.files);
    const QString client = QStringLiteral("versions%1").arg(shape.files);
    side->local = context.clients.localFolder(client);
    const double settle = settleSeconds - secondsSince(generatedAt);
    if (settle > 0)
        sleepSeconds(settle);
    note(QStringLiteral("importing the %1 files (untimed)").arg(shape.files));
    side->team = context.clients.create(side->root, client);
    context.cache.prepare();
    auto start = Clock::now();
    side->service = syncWait(VersioningService::import(
        VersioningServiceType::document, source, std::nullopt, std::nullopt, std::nullopt,
        QStringLiteral("Initial Commit"), DocumentApplication::none(), side->team, nullptr, nullptr));
    syncFileSystemOf(side->root);
    figures.importSeconds = secondsSince(start);

    // git's side: a repository of the same folder, with its first commit.
    note(QStringLiteral("git's first commit of the %1 files (untimed)").arg(shape.files));
    side->git = std::make_unique<GitRepository>(context.work + QStringLiteral("/git-%1").arg(shape.files), source);
    start = Clock::now();
    side->git->create();
    side->git->commitFirst(QStringLiteral("Initial Commit"));
    syncFileSystemOf(side->git->gitDir());
    figures.gitFirstSeconds = secondsSince(start);
    side->first = side->git->head();
    return side;
}

// One engine step, timed with the page cache dropped before and syncfs after, and the growth of
// the store around it.
void engineStep(BenchContext& context, Side& side, VersionRuns& into, const std::function<void()>& step)
{
    const qint64 bytesBefore = storeBytes(*side.team);
    const qint64 filesBefore = storeFiles(*side.team);
    context.cache.prepare();
    const auto begin = Clock::now();
    step();
    syncFileSystemOf(side.root);
    syncFileSystemOf(side.local);
    into.vantrel.push_back(secondsSince(begin));
    // The working copy a check-in ends is removed in the background: not while another step is timed.
    waitForBackgroundWork();
    into.vantrelGrowth.push_back(double(storeBytes(*side.team) - bytesBefore));
    into.vantrelObjects.push_back(double(storeFiles(*side.team) - filesBefore));
}

void gitCommit(BenchContext& context, Side& side, VersionRuns& into)
{
    const GitRepository& git = *side.git;
    const qint64 bytesBefore = git.objectBytes();
    const qint64 filesBefore = treeTotals(git.gitDir() + QStringLiteral("/objects")).files;
    context.cache.prepare();
    into.git.push_back(git.timedCommit(QStringLiteral("One file changed")));
    into.gitGrowth.push_back(double(git.objectBytes() - bytesBefore));
    into.gitObjects.push_back(double(treeTotals(git.gitDir() + QStringLiteral("/objects")).files - filesBefore));
    // The next commit is a second commit again: the same parent, the same work.
    git.resetSoft(side.first);
}

// One run of both sizes: the engine's steps of the two sizes one right after the other, each
// beside git's commit of its size, so every pair that a ratio compares is adjacent: in odd runs
// git (small), the engine (small), the engine (large), git (large); in even runs the reverse.
// Who goes first thus alternates for each pair from run to run.
void runBoth(BenchContext& context, int run, const std::vector<Side*>& sides, VersionRuns VersionFigures::*figures,
             const std::function<void(Side&)>& step)
{
    std::vector<Side*> order = sides;
    if (run % 2 == 0)
        std::reverse(order.begin(), order.end());
    const QString load = loadAverage();
    for (size_t index = 0; index < order.size(); ++index) {
        Side& side = *order[index];
        VersionRuns& into = side.figures.*figures;
        into.load.push_back(load);
        const bool engineFirst = index % 2 == 1;
        into.engineFirst.push_back(engineFirst);
        if (!engineFirst)
            gitCommit(context, side, into);
        engineStep(context, side, into, [&] { step(side); });
        if (engineFirst)
            gitCommit(context, side, into);
    }
}

} // namespace

std::vector<VersionFigures> measureVersions(BenchContext& context,
                                            const std::vector<std::pair<PackageShape, QString>>& packages)
{
    std::vector<std::unique_ptr<Side>> owned;
    std::vector<Side*> sides;
    for (const auto& [shape, source] : packages) {
        owned.push_back(prepareSide(context, shape, source));
        sides.push_back(owned.back().get());
    }

    // A folder that nobody watched: storeVersion walks all of it, with the stat cache the
    // previous version saved.
    for (int run = 1; run <= versionRuns; ++run) {
        note(QStringLiteral("new version from a folder not watched, run %1 of %2").arg(run).arg(versionRuns));
        for (Side* side : sides)
            editPackage(side->source, ++context.editRound);
        runBoth(context, run, sides, &VersionFigures::walk, [](Side& side) {
            syncWait(side.service->storeVersion(side.source, QStringLiteral("One file changed"),
                                                VersionOrigin::checkedIn));
        });
    }

    // What a user does: check out, edit, check in. The working copy is watched from its
    // check-out on, so the check-in lists only the folders that changed. A check-in ends the
    // check-out: each run checks out again (untimed), and that copy must hold the edit before.
    for (int run = 1; run <= versionRuns; ++run) {
        note(QStringLiteral("check-in of a watched working copy, run %1 of %2").arg(run).arg(versionRuns));
        for (Side* side : sides) {
            const auto start = Clock::now();
            side->workingCopy = syncWait(side->service->checkOut({}, {.autoSave = false}, defaultS3Factory()));
            syncFileSystemOf(side->local);
            side->figures.checkOut.push_back(secondsSince(start));
            if (run > 1 && !holdsEdit(side->workingCopy, side->lastEdit))
                throw std::runtime_error("the check-out does not hold the edit checked in before");
            side->lastEdit = ++context.editRound;
            editPackage(side->workingCopy, side->lastEdit);
            editPackage(side->source, side->lastEdit);
        }
        for (Side* side : sides) {
            // A figure of the walk must not pass for one of the watched check-in.
            if (!side->team->changeWatcher().changedFolders(side->workingCopy)) {
                throw std::runtime_error("the working copy is not watched: "
                                         + side->team->changeWatcher()
                                               .whyNotWatched(side->workingCopy)
                                               .value_or(QStringLiteral("unknown"))
                                               .toStdString());
            }
        }
        runBoth(context, run, sides, &VersionFigures::checkIn, [](Side& side) {
            const double readBefore = bytesRead();
            const auto begin = Clock::now();
            syncWait(side.service->checkIn(QStringLiteral("One file changed"), defaultS3Factory()));
            side.figures.checkInCall.push_back(secondsSince(begin));
            side.figures.checkInRead.push_back(bytesRead() - readBefore);
        });
        for (Side* side : sides) {
            if (side->service->isCheckedOut())
                throw std::runtime_error("the check-in did not end the check-out");
        }
    }

    std::vector<VersionFigures> figures;
    for (auto& side : owned) {
        if (side->service->versionIDs().size() != 2 * versionRuns + 1)
            throw std::runtime_error("the engine did not store a version for every edit");
        figures.push_back(side->figures);
        side->service.reset();
        side->team.reset();
        removeTree(side->root);
        removeTree(side->git->gitDir());
        removeTree(side->local);
    }
    return figures;
}

} // namespace vantrel::bench
