// The root model's update wiring over a real feed server: the ribbon feed that reaches the team
// toolbar, and the update alerts that "Check for updates...", the "update" link and the ribbon put
// into the shared alert model.

#include "app/main_window.h"
#include "app/vantrel_model.h"
#include "design/dark_theme.h"
#include "design/ribbon_view.h"
#include "desktop/system_services.h"
#include "engine/bundle/team_bundle.h"
#include "model/key_value_storage.h"
#include "packages/updates/feed_server.h"
#include "support/engine_test_support.h"
#include "views/team/team_window.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;
using Case = TeamSetup::State::Case;
using updates::UpdateController;

namespace {

// The root model of build 410 over a feed server, in virtual time, and its main window.
struct Root {
    // The feed body is set before anything can request it; with a team, the fixture's bundle path
    // is stored so the setup opens it by itself, and the model then reaches the loaded state.
    explicit Root(const QByteArray& feed, const QString& version = QStringLiteral("2.0"), bool withTeam = false)
    {
        server.body = feed;
        if (withTeam) {
            fixture.client(QStringLiteral("Ana")); // the bundle exists
            storage->set(fixture.root(), TeamBundle::pathStorageKey);
        }
        // Build "410" is what the feed's build numbers are compared against.
        const AppInfo appInfo(QStringLiteral("Vantrel"), QIcon(), version, QStringLiteral("410"),
                              QStringLiteral("app.vantrel"), QStringLiteral("vantrel"));
        UpdateController::Settings settings = updateSettings(appInfo, server.url(), {});
        // The same ManualClock goes to the controller, the updater and the model, so clock.advance
        // drives every timer in the test.
        settings.clock = &clock;
        // The updater is made first because the model takes it, and the window last because it
        // takes the model's setup and ribbon; the third command runs a check, reached through the
        // menu's "Check for updates..." action.
        updater = std::make_shared<AppUpdater>(std::make_unique<UpdateController>(settings), clock);
        model = std::make_unique<VantrelModel>(appInfo, updater, storage, files, workspace, VantrelModel::Lifecycle{},
                                               clock);
        window = std::make_unique<MainWindow>(new TeamWindow(model->teamSetup(), QIcon(), model->ribbon()), storage,
                                              MainWindow::Commands{{}, {}, [this] { updater->checkForUpdates(); }});
    }

    // Starts the update checks and waits for the first to end.
    bool startChecks()
    {
        // The spy exists before start, so a checkFinished emitted during start is still caught;
        // wait returns false after 10 s of real time.
        QSignalSpy finished(&updater->updateController(), &UpdateController::checkFinished);
        updater->updateController().start();
        return finished.wait(10000);
    }

    QStringList ribbonTexts() const
    {
        QStringList texts;
        // Texts come in the ribbon's own order, which the beta test relies on to see the update
        // message first.
        for (const auto& ribbon : model->ribbon()->values())
            texts << ribbon.text;
        return texts;
    }

    // Empty when no alert is shown; alertButtons dereferences it, so it may only be called while
    // an alert is up.
    std::optional<AlertDetails> alert() const { return model->teamSetup()->alert()->details(); }

    QStringList alertButtons() const
    {
        QStringList titles;
        for (const ButtonAction& button : alert()->buttons)
            titles << button.title;
        return titles;
    }

    // Members are built in this order before the constructor body runs: local must come before
    // files, which takes its folders; the window is destroyed first and the clock last.
    ManualClock clock;
    FeedServer server;
    TeamFixture fixture;
    QTemporaryDir local;
    std::shared_ptr<KeyValueStoragePreview> storage = std::make_shared<KeyValueStoragePreview>();
    std::shared_ptr<FileManaging> files = std::make_shared<SystemFileManager>(
        local.filePath("data"), local.filePath("cache"), local.filePath("downloads"));
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    std::shared_ptr<AppUpdater> updater;
    std::unique_ptr<VantrelModel> model;
    std::unique_ptr<MainWindow> window;
};

} // namespace

class VantrelModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The dark theme is applied once before any test, so the saved screenshot uses it.
    void initTestCase() { design::applyDarkTheme(*qApp); }

    void aNewerBuildReachesTheToolbarAndTheMenuShowsItsAlert()
    {
        // Builds 409, 410 and 411 against build 410 leave one newer build, hence "1 update
        // available".
        Root root(productionFeed(QJsonArray{feedBuild(409), feedBuild(410), feedBuild(411, false, "2.1")}),
                  QStringLiteral("2.0"), true);
        root.window->resize(1150, 600);
        root.window->show();
        QTRY_COMPARE(root.model->teamSetup()->state().kind(), Case::loaded);
        QTRY_VERIFY(root.window->content()->teamView());
        design::RibbonView* ribbonView = nullptr;
        // Takes the last ribbon view not named "shareRibbon".
        for (auto* view : root.window->content()->teamView()->findChildren<design::RibbonView*>()) {
            if (view->objectName() != QStringLiteral("shareRibbon"))
                ribbonView = view;
        }
        QVERIFY(ribbonView);

        // A production build has no beta message: before the check the feed is empty.
        root.clock.advance(1s);
        QCOMPARE(root.ribbonTexts(), QStringList());
        QVERIFY(root.startChecks());
        // After the check ends the message waits exactly one second: absent at 999 ms, shown at
        // 1000 ms.
        root.clock.advance(999ms);
        QVERIFY(!ribbonView->isShowingRibbon());
        root.clock.advance(1ms);
        QCOMPARE(ribbonView->text(), QStringLiteral("1 update available"));
        // Fifty real milliseconds let the event loop run before the toolbar row is grabbed.
        QTest::qWait(50);
        const QDir screenshots(QStringLiteral(VANTREL_SCREENSHOT_DIR));
        QVERIFY(screenshots.mkpath(QStringLiteral(".")));
        QVERIFY(root.window->content()
                    ->teamView()
                    ->findChild<QWidget*>(QStringLiteral("teamToolbarRow"))
                    ->grab()
                    .save(screenshots.filePath(QStringLiteral("team_toolbar_update_ribbon.png"))));

        // "Check for updates..." shows the update alert once the check has completed.
        QAction* check = root.window->menuBar()->findChild<QAction*>(QStringLiteral("checkForUpdatesAction"));
        QVERIFY(check && check->isEnabled());
        check->trigger();
        // The alert is not set at once; it appears after a second request to the feed server.
        QVERIFY(!root.alert());
        QTRY_VERIFY(root.alert());
        QCOMPARE(root.alert()->title, QStringLiteral("A new version is available"));
        // Version and build come from the newest feed build, 2.1 and 411, against build 410.
        QCOMPARE(root.alert()->message, QStringLiteral("Version 2.1 (build 411) is available; you have build 410."));
        QCOMPARE(root.alertButtons(), (QStringList{QStringLiteral("Download"), QStringLiteral("Later")}));
        QCOMPARE(root.server.requests, 2);
        // Download opens the newest build's page.
        root.alert()->buttons.first().action();
        QCOMPARE(root.workspace->openedUrls, QList<QUrl>{QUrl(QStringLiteral("https://vantrel.app/download/411"))});
        // Later clears the alert.
        root.alert()->buttons.last().action();
        QVERIFY(!root.alert());

        // Clicking the ribbon checks too.
        ribbonView->findChild<QPushButton*>()->click();
        // The ribbon click makes the third request.
        QTRY_VERIFY(root.alert());
        QCOMPARE(root.server.requests, 3);
        // Cleared so the remaining steps start with no alert.
        root.model->teamSetup()->alert()->setDetails(std::nullopt);

        // A minute after the count changed (and the feed's second), the message goes.
        root.clock.advance(58s);
        // The message appeared at virtual t = 2 s (count changed at 1 s, plus the feed's second);
        // it still shows at t = 60 s and is gone by t = 62 s.
        QVERIFY(ribbonView->isShowingRibbon());
        root.clock.advance(2s);
        QVERIFY(!ribbonView->isShowingRibbon());
    }

    void aWithdrawnBuildShowsItsAlertWithoutATeam()
    {
        // Build 410 is marked withdrawn; with no team stored the setup stays at select, and the
        // "update" link alone starts the check.
        Root root(productionFeed(QJsonArray{feedBuild(408), feedBuild(409), feedBuild(410, true)}));
        QTRY_COMPARE(root.model->teamSetup()->state().kind(), Case::select);
        root.model->urlHandler().handle(QStringLiteral("vantrel://update"));
        QTRY_VERIFY(root.alert());
        QCOMPARE(root.alert()->title, QStringLiteral("This build has been withdrawn"));
        QCOMPARE(root.alertButtons(),
                 (QStringList{QStringLiteral("Update"), QStringLiteral("Roll back"), QStringLiteral("Later")}));
        // Roll back opens the newest earlier good build; Update has no newer build to open.
        root.alert()->buttons[1].action();
        // Roll back opens 409, the newest build below 410, while Update finds no build above 410
        // and opens nothing, so only one URL is recorded.
        root.alert()->buttons[0].action();
        QCOMPARE(root.workspace->openedUrls, QList<QUrl>{QUrl(QStringLiteral("https://vantrel.app/download/409"))});
    }

    void aBetaBuildShowsTheFeedbackMessageBehindTheUpdate()
    {
        // A version ending in β gets the beta feed and shows its feedback message one second in,
        // before any check.
        Root root(feedDocument(QJsonObject{{QStringLiteral("beta"), QJsonArray{feedBuild(411)}}}),
                  QStringLiteral("2.0β"));
        root.clock.advance(1s);
        QCOMPARE(root.ribbonTexts(), QStringList{QStringLiteral("Beta - Send Feedback")});
        QVERIFY(root.startChecks());
        // Right after the check the update message is not yet added; it comes one second later,
        // ahead of the beta message, and is selected.
        QCOMPARE(root.ribbonTexts(), QStringList{QStringLiteral("Beta - Send Feedback")});
        root.clock.advance(1s);
        QCOMPARE(root.ribbonTexts(),
                 (QStringList{QStringLiteral("1 update available"), QStringLiteral("Beta - Send Feedback")}));
        QCOMPARE(root.model->ribbon()->selected()->text, QStringLiteral("1 update available"));
        root.clock.advance(61s);
        // After 61 more seconds the selection falls back to the beta message.
        QCOMPARE(root.model->ribbon()->selected()->text, QStringLiteral("Beta - Send Feedback"));
    }
};

QTEST_MAIN(VantrelModelTest)
#include "vantrel_model_test.moc"
