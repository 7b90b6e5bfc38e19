// The real program on a real X server (Xvfb, on a display of its own): it opens the team bundle
// given on its command line in a window that the screen shows painted, and a second start's quit
// link ends it with exit status 0. On a network share whose server hangs, the window still
// answers keys, and quitting ends the program while the server still hangs. Skipped where Xvfb,
// xwininfo, xdotool or what a share needs is not installed.

#include "desktop/system_services.h"
#include "model/support/item_test_support.h"
#include "support/sshfs_share.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

constexpr int startTimeoutMs = 60000;

// Waits for `ready`, polling every 100 ms for at most `timeoutMs`.
bool poll(const std::function<bool()>& ready, int timeoutMs = startTimeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        if (ready())
            return true;
        QTest::qWait(100);
    }
    return ready();
}

// An X server of the test's own, on the first free display.
class XServer {
public:
    bool start(const QString& program)
    {
        // It writes the display it took to our standard output once it accepts clients.
        m_process.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                  QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                                  QStringLiteral("tcp")});
        if (!m_process.waitForStarted())
            return false;
        QByteArray out;
        const bool announced = poll([&] {
            out += m_process.readAllStandardOutput();
            return out.contains('\n') || m_process.state() == QProcess::NotRunning;
        });
        bool isNumber = false;
        const int number = out.trimmed().toInt(&isNumber);
        if (!announced || !isNumber)
            return false;
        m_display = QStringLiteral(":%1").arg(number);
        return true;
    }

    QString display() const { return m_display; }
    QString errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

    ~XServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }

private:
    QProcess m_process;
    QString m_display;
};

struct WindowGeometry {
    QRect rect;
    bool found = false;
    QString id;
};

// The largest top-level window titled `title` on `display`, as xwininfo lists it.
WindowGeometry findWindow(const QString& xwininfo, const QString& display, const QString& title)
{
    QProcess process;
    process.start(xwininfo, {QStringLiteral("-display"), display, QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!process.waitForFinished(10000))
        return {};
    // e.g.  0x400007 "Vantrel": ("vantrel" "vantrel")  1150x600+0+0  +0+0
    const QRegularExpression line(
        QStringLiteral(
            "(0x[0-9a-f]+) \"%1\": \\([^)]*\\)\\s+(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)")
            .arg(QRegularExpression::escape(title)));
    WindowGeometry best;
    const QString listing = QString::fromLocal8Bit(process.readAllStandardOutput());
    for (auto it = line.globalMatch(listing); it.hasNext();) {
        const auto match = it.next();
        const QRect rect(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(2).toInt(),
                         match.captured(3).toInt());
        if (!best.found || rect.width() * rect.height() > best.rect.width() * best.rect.height())
            best = {rect, true, match.captured(1)};
    }
    return best;
}

// The number of different colours in `area` of `image`, counted up to `enough`.
int colourCount(const QImage& image, const QRect& area, int enough)
{
    QSet<QRgb> colours;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); y += 2) {
        for (int x = inside.left(); x <= inside.right() && colours.size() < enough; ++x)
            colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

// The mean brightness (0-255) of `area` of `image`.
double brightness(const QImage& image, const QRect& area)
{
    double sum = 0;
    qint64 count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); y += 4) {
        for (int x = inside.left(); x <= inside.right(); x += 4, ++count)
            sum += qGray(image.pixel(x, y));
    }
    return count ? sum / double(count) : 0;
}

// The number of pixels of `area` that differ between `before` and `after`.
int changedPixels(const QImage& before, const QImage& after, const QRect& area)
{
    int changed = 0;
    const QRect inside = area.intersected(before.rect()).intersected(after.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            changed += before.pixel(x, y) != after.pixel(x, y) ? 1 : 0;
    }
    return changed;
}

// Whether the main thread of process `pid` has ended (the process is gone, or a zombie waiting
// for its other threads).
bool mainThreadEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const QByteArray state = text.mid(text.lastIndexOf(')') + 2, 1);
    return state == "Z" || state == "X";
}

// Programs started on the X server at `display`, with a home of their own: the test's own
// offscreen platform is not handed on.
class Session {
public:
    Session(const QString& display, const QString& xwininfo)
        : m_environment(QProcessEnvironment::systemEnvironment()),
          m_display(display),
          m_xwininfo(xwininfo)
    {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString folder = m_home.filePath(QLatin1String(name));
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            m_environment.insert(QLatin1String(name), folder);
        }
        for (const char* name : {"WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM"})
            m_environment.remove(QLatin1String(name));
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_environment.insert(QStringLiteral("DISPLAY"), display);
    }

    std::unique_ptr<QProcess> start(const QString& program, const QStringList& arguments) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program, arguments);
        return process;
    }

    // Runs `program` to its end; false when it did not end well.
    bool run(const QString& program, const QStringList& arguments) const
    {
        const auto process = start(program, arguments);
        return process->waitForFinished(startTimeoutMs) && process->exitStatus() == QProcess::NormalExit
               && process->exitCode() == 0;
    }

    QString settings() const
    {
        QFile file(m_home.filePath(QStringLiteral("XDG_CONFIG_HOME/Vantrel/Vantrel.ini")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The team window of `program` (as wide as a team window) once it is shown; none when it is not.
    WindowGeometry teamWindow(const QProcess& program) const
    {
        WindowGeometry window;
        poll([&] {
            window = findWindow(m_xwininfo, m_display, QStringLiteral("Vantrel"));
            return (window.found && window.rect.width() >= 1000) || program.state() == QProcess::NotRunning;
        });
        return window.rect.width() >= 1000 ? window : WindowGeometry{};
    }

    bool windowShown() const { return findWindow(m_xwininfo, m_display, QStringLiteral("Vantrel")).found; }

    // Grabs the screen into `screen` (and the file `picture`) until `ready` holds for it.
    bool grab(const QString& picture, QImage& screen, const std::function<bool(const QImage&)>& ready) const
    {
        QDir().mkpath(QFileInfo(picture).path());
        return poll([&] {
            return run(QStringLiteral(VANTREL_SCREEN_GRAB), {picture}) && screen.load(picture) && ready(screen);
        });
    }

private:
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QString m_display;
    QString m_xwininfo;
};

QString screenshot(const QString& name)
{
    return QDir(QStringLiteral(VANTREL_SCREENSHOT_DIR)).filePath(name);
}

} // namespace

class X11SessionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        m_xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (m_xvfb.isEmpty())
            QSKIP("Xvfb is not installed (Debian package xvfb): the program is not started on an X server.");
        m_xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
        if (m_xwininfo.isEmpty())
            QSKIP("xwininfo is not installed (Debian package x11-utils): the program's window cannot be found.");
    }

    void theProgramShowsItsWindowAndQuitsByLink()
    {
        XServer server;
        QVERIFY2(server.start(m_xvfb), qPrintable(QStringLiteral("Xvfb did not start: ") + server.errors()));

        TeamFixture fixture;
        newCollection(fixture.client(QStringLiteral("Ana")), QStringLiteral("Feature Film"));
        const QString bundleName = QFileInfo(fixture.root()).fileName();
        const Session session(server.display(), m_xwininfo);

        // The first start opens the team bundle: its window takes the team window's size.
        const auto first = session.start(QStringLiteral(VANTREL_PROGRAM), {fixture.root()});
        QVERIFY(first->waitForStarted());
        const WindowGeometry window = session.teamWindow(*first);
        QVERIFY2(window.found && first->state() == QProcess::Running, first->readAll().constData());
        QVERIFY2(poll([&] { return session.settings().contains(bundleName); }), first->readAll().constData());

        // The screen shows the window painted in the dark theme, text and all.
        const QString picture = screenshot(QStringLiteral("x11_team_window.png"));
        QImage screen;
        const bool painted = session.grab(
            picture, screen, [&](const QImage& shown) { return colourCount(shown, window.rect, 40) >= 40; });
        QVERIFY2(painted, qPrintable(QStringLiteral("the window at %1,%2 %3x%4 is not painted; see %5")
                                         .arg(window.rect.x())
                                         .arg(window.rect.y())
                                         .arg(window.rect.width())
                                         .arg(window.rect.height())
                                         .arg(picture)));
        QCOMPARE(screen.size(), QSize(1920, 1080));
        QVERIFY(brightness(screen, window.rect) < 96);

        // A second start hands the quit link over and ends; the first one then ends by itself.
        const auto second = session.start(QStringLiteral(VANTREL_PROGRAM), {QStringLiteral("vantrel://quit")});
        QVERIFY(second->waitForFinished(startTimeoutMs));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        const bool ended = first->waitForFinished(startTimeoutMs);
        const QByteArray output = first->readAll();
        QVERIFY2(ended, output.constData());
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QVERIFY2(first->exitCode() == 0, output.constData());
        QVERIFY(!session.windowShown());
    }

    // The team bundle on a network share whose server hangs: once the program has noticed, its
    // window still answers keys (the sidebar hides), and quitting ends it while the server hangs.
    void theWindowAnswersKeysWhileTheShareHangs()
    {
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xdotool.isEmpty())
            QSKIP("xdotool is not installed (Debian package xdotool): no keys can be pressed.");
        if (const QString missing = SshfsShare::missing(); !missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no network share can be made here; missing: ") + missing));
        XServer server;
        QVERIFY2(server.start(m_xvfb), qPrintable(QStringLiteral("Xvfb did not start: ") + server.errors()));

        QTemporaryDir dir;
        SshfsShare share(dir.path());
        const QString mount = share.mount(QStringLiteral("editor"), {QStringLiteral("reconnect")});
        QVERIFY2(!mount.isEmpty(), qPrintable(share.error()));
        const QString root = mount + QStringLiteral("/Studio.vantrelteam");
        {
            const auto team = TeamBundle::create(
                root, localFileManager(share.localFolder(QStringLiteral("setup"))),
                std::make_shared<RecordingWorkspace>(),
                ClientIdentity{QStringLiteral("SETUP"), UserIdentity{QStringLiteral("setup"), QStringLiteral("Setup"),
                                                                     QStringLiteral("setup-host")}});
            team->setPollInterval(std::chrono::hours(1));
            newCollection(team, QStringLiteral("Feature Film"));
        }

        const Session session(server.display(), m_xwininfo);
        const auto program = session.start(QStringLiteral(VANTREL_PROGRAM), {root});
        const auto thaw = qScopeGuard([&] { share.freezeServer(false); }); // before the program is killed
        QVERIFY(program->waitForStarted());
        const WindowGeometry window = session.teamWindow(*program);
        QVERIFY2(window.found && program->state() == QProcess::Running, program->readAll().constData());
        const QRect& shown = window.rect;
        // The list of collections below the toolbar, and the toolbar's middle, where messages show.
        const QRect sidebar(shown.x(), shown.y() + 70, shown.width() / 5, shown.height() / 3);
        const QRect messages(shown.x() + shown.width() / 4, shown.y() + 25, shown.width() / 2, 30);
        QImage before;
        QVERIFY(session.grab(screenshot(QStringLiteral("x11_share_answering.png")), before,
                             [&](const QImage& screen) { return colourCount(screen, sidebar, 10) >= 10; }));

        // Once the heartbeat has noticed (and logged) that the share stopped answering, the window
        // says so, and Ctrl+Alt+S still hides the sidebar.
        share.freezeServer(true);
        QVERIFY2(session.grab(screenshot(QStringLiteral("x11_share_hung.png")), before,
                              [&](const QImage& screen) { return colourCount(screen, messages, 10) >= 10; }),
                 program->readAll().constData());
        QVERIFY(session.run(xdotool, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window.id}));
        QVERIFY(session.run(xdotool, {QStringLiteral("key"), QStringLiteral("ctrl+alt+s")}));
        QImage after;
        QVERIFY2(session.grab(screenshot(QStringLiteral("x11_share_hung_sidebar_hidden.png")), after,
                              [&](const QImage& screen) { return changedPixels(before, screen, sidebar) > 100; }),
                 program->readAll().constData());

        // Ctrl+Q closes the window and ends the program's main thread while the server still hangs.
        // Threads left in a read of the share keep the process until it answers: the kernel does
        // not interrupt a request the share's client has taken.
        QVERIFY(session.run(xdotool, {QStringLiteral("key"), QStringLiteral("ctrl+q")}));
        const bool quit = poll([&] { return mainThreadEnded(program->processId()) && !session.windowShown(); }, 30000);
        share.freezeServer(false);
        const bool ended = program->waitForFinished(startTimeoutMs);
        const QByteArray output = program->readAll();
        QVERIFY2(quit && ended, output.constData());
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QVERIFY2(program->exitCode() == 0, output.constData());
    }

private:
    QString m_xvfb;
    QString m_xwininfo;
};

QTEST_GUILESS_MAIN(X11SessionTest)
#include "x11_session_test.moc"
