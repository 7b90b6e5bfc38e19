/*
 * Builds the window's menu bar from the team setup's state and rebuilds it when that state
 * changes, when the navigation's focus or selection changes, or when the selected document's lock
 * changes. followSetup reconnects to the loaded team's navigation, followSelection reconnects to
 * the selected document, and rebuild clears every menu before adding File and Help, plus View, Go
 * and an optional debug menu while a team is loaded. Commands capture QPointer or weak pointers to
 * the setup, navigation, bundle and alert, so one that fires after these are gone does nothing.
 * Quit, About and update checks go through Commands, read when triggered.
 */
#include "app/menu_bar_controller.h"

#include "app/debug_menu.h"
#include "desktop/file_archiver.h"
#include "desktop/system_services.h"
#include "engine/bundle/team_bundle.h"
#include "foundation/task_starter.h"
#include "foundation/worker.h"
#include "model/strings.h"
#include "model/text_format.h"
#include "open_team/team_setup.h"
#include "views/team/team_view.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

namespace vantrel {

namespace {

const QString ellipsis = QStringLiteral("...");

// The action belongs to the menu, and the connection uses the menu as context, so both end with
// the menu. An empty `run` makes the command do nothing.
QAction* addCommand(QMenu* menu, const QString& objectName, const QString& title, std::function<void()> run,
                    const QKeySequence& shortcut = QKeySequence())
{
    QAction* action = menu->addAction(title);
    action->setObjectName(objectName);
    action->setShortcut(shortcut);
    QObject::connect(action, &QAction::triggered, menu, [run = std::move(run)] {
        if (run)
            run();
    });
    return action;
}

// A navigation chosen from the menu takes effect on the next turn of the event loop.
std::function<void()> navigate(NavigationModel* navigation, std::function<void(NavigationModel&)> move)
{
    // Deferring lets the menu action return before the navigation change triggers rebuild(), which
    // deletes the menus.
    return [model = QPointer<NavigationModel>(navigation), move = std::move(move)] {
        // The call is tied to the model, so Qt drops it if the model is destroyed first; the
        // QPointer check covers a model that was already gone.
        QTimer::singleShot(0, model.data(), [model, move] {
            if (model)
                move(*model);
        });
    };
}

// What could not be shown is there all the same: the alert says why it did not show, and where.
QCoro::Task<> showReportingFailure(QCoro::Task<> showing, QPointer<AlertModel> alert)
{
    // Only Error is caught and shown, and only while the alert still exists. The task itself then
    // completes normally.
    try {
        co_await showing;
    } catch (const Error& error) {
        if (alert)
            alert->show(error);
    }
}

QCoro::Task<> archiveLogs(std::shared_ptr<TeamBundle> bundle, QString appName, QPointer<AlertModel> alert)
{
    // The destination is read on the calling thread before the work moves to a worker.
    const QString destination = bundle->fileManager().downloadsFolder();
    // The lambda holds the bundle by shared pointer, which keeps it alive while the worker
    // archives.
    auto work = [bundle, appName, destination] {
        return bundle->log().archiveLog(appName, FileArchiver(), destination);
    };
    // An Error thrown by archiveLog reaches the caller's handler, which collectLogs shows under
    // the collect-logs-failed title.
    const QString archive = co_await onWorker(std::move(work));
    // A failure to reveal the archive is shown by itself and does not fail the task, so the
    // collect-logs-failed alert covers only the archiving.
    co_await showReportingFailure(bundle->workspace().revealInFileManager(archive), alert);
}

} // namespace

// The window is the parent, so the controller is deleted with it.
MenuBarController::MenuBarController(QMainWindow* window, TeamSetup* setup, AppInfo appInfo, Commands commands)
    : QObject(window),
      m_window(window),
      m_setup(setup),
      m_appInfo(std::move(appInfo)),
      m_commands(std::move(commands))
{
    // A null setup is accepted; the menus then hold only the setup-independent commands.
    if (m_setup)
        connect(m_setup, &TeamSetup::stateChanged, this, &MenuBarController::followSetup);
    // Builds the menus for the current state at once instead of waiting for the first state
    // change.
    followSetup();
}

MenuBarController::~MenuBarController()
{
    for (const auto& connection : std::as_const(m_navigationConnections) + m_documentConnections)
        disconnect(connection);
}

void MenuBarController::setCommands(Commands commands)
{
    m_commands = std::move(commands);
    // m_checkForUpdates exists only once a Help menu has been built, and it follows whether a
    // callback is present.
    if (m_checkForUpdates)
        m_checkForUpdates->setEnabled(bool(m_commands.checkForUpdates));
}

void MenuBarController::followSetup()
{
    // Connections to the previous team's navigation go first, and m_navigation is cleared so that
    // followSelection sees no navigation when no team is loaded.
    for (const auto& connection : std::as_const(m_navigationConnections))
        disconnect(connection);
    m_navigationConnections.clear();
    m_navigation = nullptr;
    if (m_setup && m_setup->state().kind() == TeamSetup::State::Case::loaded) {
        m_navigation = &m_setup->state().team()->navigation();
        // Any change of focus or selection reconnects to the newly selected document and then
        // rebuilds the menus.
        const auto changed = [this] {
            followSelection();
            rebuild();
        };
        m_navigationConnections = {
            connect(m_navigation, &NavigationModel::focusChanged, this, changed),
            connect(m_navigation, &NavigationModel::selectedCollectionChanged, this, changed),
            connect(m_navigation, &NavigationModel::selectedDocumentChanged, this, changed),
            connect(m_navigation, &NavigationModel::selectedEventChanged, this, changed),
        };
    }
    // Document connections are renewed before rebuilding, so the rebuilt commands follow the
    // current document.
    followSelection();
    rebuild();
}

void MenuBarController::followSelection()
{
    for (const auto& connection : std::as_const(m_documentConnections))
        disconnect(connection);
    m_documentConnections.clear();
    // Without a navigation or a selected document, no document connections remain.
    const auto document = m_navigation ? m_navigation->selectedDocument() : nullptr;
    if (!document)
        return;
    // Changes in initiating or application only update the selected item's enablement without a
    // rebuild.
    const auto enablement = [this] { m_selectedItem.updateEnablement(); };
    m_documentConnections = {
        connect(document.get(), &Document::isInitiatingChanged, this, enablement),
        connect(document.get(), &Document::applicationChanged, this, enablement),
        // Whether a library takes new events also follows its lock.
        connect(document.get(), &Document::isLockedChanged, this, &MenuBarController::rebuild),
    };
}

void MenuBarController::rebuild()
{
    // The old menus may be running one of their actions right now: they are taken out of the
    // menu bar at once (their shortcuts end with that) and deleted later.
    m_window->menuBar()->clear();
    // deleteLater rather than delete, because one of these menus may be the one whose action is
    // running. The null check skips menus already destroyed.
    for (const auto& menu : std::as_const(m_menus)) {
        if (menu)
            menu->deleteLater();
    }
    m_menus.clear();

    std::shared_ptr<Team> team;
    if (m_setup && m_setup->state().kind() == TeamSetup::State::Case::loaded)
        team = m_setup->state().team();
    addFileMenu(team);
    if (team) {
        addViewMenu();
        addGoMenu(team);
    }
    addHelpMenu(bool(team));
    if (team) {
        // makeDebugMenu may return no menu. One that is added goes into m_menus so that the next
        // rebuild removes it.
        if (QMenu* debug = makeDebugMenu(m_appInfo, m_window->menuBar())) {
            m_window->menuBar()->addMenu(debug);
            m_menus << debug;
        }
    }
}

QMenu* MenuBarController::addMenu(const QString& title, const QString& objectName)
{
    // The menu belongs to the menu bar and is recorded in m_menus, so the next rebuild deletes it.
    auto* menu = new QMenu(title, m_window->menuBar());
    menu->setObjectName(objectName);
    m_window->menuBar()->addMenu(menu);
    m_menus << menu;
    return menu;
}

void MenuBarController::addFileMenu(const std::shared_ptr<Team>& team)
{
    QMenu* file = addMenu(Strings::fileMenuTitle(), QStringLiteral("fileMenu"));
    if (team) {
        // The selected item's commands come first in the File menu.
        m_selectedItem.build(file, team);
    }
    // Opening or creating a team bundle is offered in every state except loading, including while
    // a team is loaded.
    if (m_setup && m_setup->state().kind() != TeamSetup::State::Case::loading) {
        file->addSeparator();
        QPointer<TeamSetup> setup = m_setup;
        addCommand(file, QStringLiteral("openTeamBundleAction"), Strings::openTeamBundleActionTitle() + ellipsis,
                   [setup] {
                       if (setup)
                           setup->openExistingTeamBundle();
                   });
        addCommand(file, QStringLiteral("createNewTeamAction"), Strings::createNewTeamActionTitle() + ellipsis,
                   [setup] {
                       if (setup)
                           setup->createNewTeamBundle();
                   });
    }
    if (team) {
        // A weak pointer, so the menu does not keep the bundle alive; a closed bundle makes the
        // command do nothing.
        const std::weak_ptr<TeamBundle> bundle = team->bundle();
        const QPointer<AlertModel> alert = m_setup ? m_setup->alert() : nullptr;
        addCommand(file, QStringLiteral("showTeamBundleAction"), Strings::showTeamBundleInFileManagerActionTitle(),
                   [bundle, alert] {
                       if (const auto open = bundle.lock())
                           showReportingFailure(open->showInFileManager(), alert);
                   });
        QPointer<NavigationModel> navigation = &team->navigation();
        addCommand(file, QStringLiteral("openTrashAction"), Strings::openTrashActionTitle(), [navigation] {
            if (navigation)
                navigation->setFocus(ContentViewFocus::trash);
        });
    }
    file->addSeparator();
    // m_commands.quit is read when the action fires, so a later setCommands takes effect without a
    // rebuild.
    QAction* quit = addCommand(
        file, QStringLiteral("quitAction"), Strings::quitActionTitle(),
        [this] {
            if (m_commands.quit)
                m_commands.quit();
        },
        QKeySequence(Qt::CTRL | Qt::Key_Q));
    // QuitRole lets the platform place the command where it keeps quit.
    quit->setMenuRole(QAction::QuitRole);
}

void MenuBarController::setTeamViewSource(std::function<TeamView*()> source)
{
    m_teamView = std::move(source);
}

void MenuBarController::addViewMenu()
{
    QMenu* view = addMenu(Strings::viewMenuTitle(), QStringLiteral("viewMenu"));
    // m_teamView is asked on every call, since the source may be set or change after the menus
    // were built.
    const auto teamView = [this]() -> TeamView* { return m_teamView ? m_teamView() : nullptr; };
    QAction* sidebar = addCommand(
        view, QStringLiteral("toggleSidebarAction"), Strings::hideSidebarActionTitle(),
        [teamView] {
            if (TeamView* shown = teamView())
                shown->setSidebarVisible(!shown->isSidebarVisible());
        },
        QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    // The team's view may be built after the menus: the title is read when the menu opens.
    QPointer<QAction> action = sidebar;
    // The sidebar action is the context, so this connection ends with it.
    connect(view, &QMenu::aboutToShow, sidebar, [action, teamView] {
        const TeamView* shown = teamView();
        action->setEnabled(shown != nullptr);
        // With no view shown, the disabled action reads "hide".
        action->setText(!shown || shown->isSidebarVisible() ? Strings::hideSidebarActionTitle()
                                                            : Strings::showSidebarActionTitle());
    });
}

void MenuBarController::addGoMenu(const std::shared_ptr<Team>& team)
{
    QMenu* go = addMenu(Strings::goMenuTitle(), QStringLiteral("goMenu"));
    // A raw pointer is enough here because navigate wraps it in a QPointer.
    NavigationModel* navigation = &team->navigation();
    QAction* back = addCommand(go, QStringLiteral("backAction"), Strings::backActionTitle(),
                               navigate(navigation, [](NavigationModel& model) { model.goBack(); }));
    QAction* forward = addCommand(go, QStringLiteral("forwardAction"), Strings::forwardActionTitle(),
                                  navigate(navigation, [](NavigationModel& model) { model.goForward(); }));
    // The desktop's own keys for going back and forward as well (Alt+Left and Alt+Right on Linux).
    back->setShortcuts(QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)}
                       + QKeySequence::keyBindings(QKeySequence::Back));
    forward->setShortcuts(QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_BracketRight)}
                          + QKeySequence::keyBindings(QKeySequence::Forward));
    go->addSeparator();
    // Home clears the selected collection.
    addCommand(go, QStringLiteral("homeAction"), Strings::homeActionTitle(),
               navigate(navigation, [](NavigationModel& model) { model.setSelectedCollection(nullptr); }),
               QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_H));
}

void MenuBarController::addHelpMenu(bool loaded)
{
    QMenu* help = addMenu(Strings::helpMenuTitle(), QStringLiteral("helpMenu"));
    QAction* about = addCommand(help, QStringLiteral("aboutAction"),
                                formatText(Strings::aboutActionTitle(), m_appInfo.name()), [this] {
                                    if (m_commands.showAbout)
                                        m_commands.showAbout();
                                });
    about->setMenuRole(QAction::AboutRole);
    // Kept so that setCommands can enable or disable the action later.
    m_checkForUpdates = addCommand(help, QStringLiteral("checkForUpdatesAction"),
                                   Strings::checkForUpdatesActionTitle() + ellipsis, [this] {
                                       if (m_commands.checkForUpdates)
                                           m_commands.checkForUpdates();
                                   });
    m_checkForUpdates->setEnabled(bool(m_commands.checkForUpdates));
    // Collecting logs is offered only while a team is loaded, matching the check in collectLogs.
    if (loaded) {
        help->addSeparator();
        addCommand(help, QStringLiteral("collectLogsAction"), Strings::collectLogsActionTitle(),
                   [this] { collectLogs(); });
    }
}

void MenuBarController::collectLogs()
{
    // Checked again because the action can fire after the setup has left the loaded state.
    if (!m_setup || m_setup->state().kind() != TeamSetup::State::Case::loaded)
        return;
    std::shared_ptr<TeamBundle> bundle = m_setup->state().team()->bundle();
    QPointer<ToolbarProgressIndicator> progress = m_setup->progress();
    QPointer<AlertModel> alert = m_setup->alert();
    // Progress turns busy before the task starts; the last step given to startTask sets it back to
    // idle.
    if (progress)
        progress->setState(ToolbarProgressIndicator::State::busy(Strings::collectingLogsProgress()));
    startTask(
        std::nullopt, [bundle, name = m_appInfo.name(), alert] { return archiveLogs(bundle, name, alert); },
        handleError([alert](const Error& error) {
            // The error's description is shown under the collect-logs-failed title, not as the
            // original error.
            if (alert)
                alert->show(Error(error.localizedDescription(), Strings::collectLogsFailedTitle()));
        }),
        [progress] {
            if (progress)
                progress->setState(ToolbarProgressIndicator::State::idle());
        });
}

} // namespace vantrel
