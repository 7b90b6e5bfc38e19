// The file importer: its requests, the types its dialog gets, and how a presentation ends.

#include "views/presenters/file_import_dialog.h"

#include "../support/open_team.h"
#include "design/dark_theme.h"
#include "model/strings.h"

#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace vantrel;

namespace {

// The entry `name` of the folder the widget dialog shows, once its list has read it.
QModelIndex entry(QFileDialog* dialog, const QString& name)
{
    // The widget-based QFileDialog names its file list "listView"; the model behind it is a
    // QFileSystemModel, which reads folders in the background.
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    auto* files = qobject_cast<QFileSystemModel*>(list->model());
    QModelIndex index;
    // QTRY_VERIFY retries until the entry's index is valid, because the model may not have read
    // the folder yet. It sits in a lambda because the macro returns from its enclosing function on
    // failure, and this function returns a value. On timeout the invalid index is returned.
    [&] { QTRY_VERIFY((index = files->index(dialog->directory().filePath(name))).isValid()); }();
    return index;
}

// Focuses the list and makes `name` its current entry, so that a following Enter or Open acts on
// that entry.
void selectEntry(QFileDialog* dialog, const QString& name)
{
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    list->setFocus();
    list->setCurrentIndex(entry(dialog, name));
}

// Clicks the button box's Open button as a user would, and fails first if the button is missing or
// disabled.
void pressOpen(QFileDialog* dialog)
{
    QPushButton* open = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    QVERIFY(open && open->isEnabled());
    QTest::mouseClick(open, Qt::LeftButton);
}

// Types `path` into the dialog's name field, "fileNameEdit", and presses Return, which makes the
// dialog take the typed text as the choice.
void typePath(QFileDialog* dialog, const QString& path)
{
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    field->setFocus();
    field->setText(path);
    QTest::keyClick(field, Qt::Key_Return);
}

} // namespace

class FileImportDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Applied once, before any test runs, so every dialog is built under the dark theme.
    void initTestCase() { design::applyDarkTheme(*qApp); }

    // Name filters are derived from a request's allowed types. A trailing slash marks a folder
    // type, and each filter pairs a type name with its patterns.
    void theDialogGetsNamedFiltersInOrder()
    {
        // A request that allows nothing still has a filter, one that shows no file.
        QCOMPARE(fileImporterNameFilters({}), QStringList{QStringLiteral("No Documents (/)")});
        // The folder type's trailing slash does not appear in the pattern the filter shows.
        QCOMPARE(fileImporterNameFilters({QStringLiteral("*.vantrelteam/")}),
                 QStringList{QStringLiteral("Team Bundles (*.vantrelteam)")});
        // Every allowed file first; the extensions of one type together under its name.
        QStringList filters = fileImporterNameFilters({QStringLiteral("*.kdenlive"), QStringLiteral("*.srt"),
                                                       QStringLiteral("*.vtt"), QStringLiteral("text/plain")});
        // Four filters: the combined one, then one per type, with .srt and .vtt sharing "Subtitle
        // File".
        QCOMPARE(filters.size(), 4);
        // Only the start is checked, because the patterns that text/plain yields after *.txt are
        // not fixed by this test.
        QVERIFY2(filters[0].startsWith(QStringLiteral("All Supported Documents (*.kdenlive *.srt *.vtt *.txt")),
                 qPrintable(filters[0]));
        QCOMPARE(filters[1], QStringLiteral("Kdenlive Project (*.kdenlive)"));
        QCOMPARE(filters[2], QStringLiteral("Subtitle File (*.srt *.vtt)"));
        QVERIFY2(filters[3].contains(QStringLiteral("(*.txt")), qPrintable(filters[3]));
        // Where any file may be chosen, that is the first filter, once.
        filters =
            fileImporterNameFilters({QStringLiteral("*.videolibrary/"), QStringLiteral("*.qzx"), QStringLiteral("*")});
        // "*" turns into "All Files (*)" and comes first. No "All Supported Documents" filter is
        // added then, and the others keep the request's order.
        QCOMPARE(filters,
                 (QStringList{QStringLiteral("All Files (*)"), QStringLiteral("Video Library (*.videolibrary)"),
                              QStringLiteral("QZX Files (*.qzx)")}));
    }

    void onlyTheLastRequestRunsOnceAndLeavesTheImporterIdle()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("Cut.kdenlive"));
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));

        QWidget window;
        FileImporter importer;
        QStringList ran;
        // This request is replaced by the next one before any dialog opens, so "first" must never
        // be recorded.
        importer.request({QStringLiteral("*.blend")}, [&](QUrl) { ran << QStringLiteral("first"); });
        importer.request({QStringLiteral("*.kdenlive")}, [&](QUrl url) { ran << url.toLocalFile(); });
        // No error handler is given; the dialog belongs to `window` and reads the importer's
        // current request.
        QPointer<QFileDialog> dialog = openFileImportDialog(&importer, {}, &window);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // Only the last request's types reach the dialog.
        QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("Kdenlive Project (*.kdenlive)")});
        dialog->setDirectory(folder.path());
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog.data())->accept(); // checks the file as pressing Open would
        // Exactly one action ran, the last request's, with the chosen file's path.
        QCOMPARE(ran, QStringList{path});
        // Once the action has run, the importer holds no action.
        QVERIFY(!importer.action());
    }

    void aRequestMadeWhileTheDialogShowsIsTheOneAnswered()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("Cut.kdenlive"));
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));

        QWidget window;
        FileImporter importer;
        QStringList ran;
        importer.request({QStringLiteral("*.kdenlive")}, [&](QUrl) { ran << QStringLiteral("first"); });
        QPointer<QFileDialog> dialog = openFileImportDialog(&importer, {}, &window);
        // This replaces the request while the dialog is already open; accepting answers this one,
        // not the one the dialog opened with.
        importer.request({QStringLiteral("*.kdenlive")},
                         [&](QUrl url) { ran << QStringLiteral("second ") + url.toLocalFile(); });
        dialog->setDirectory(folder.path());
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog.data())->accept();
        QCOMPARE(ran, QStringList{QStringLiteral("second ") + path});
        QVERIFY(!importer.action());

        // An action that asks for another file keeps its request.
        importer.request({QStringLiteral("*.kdenlive")}, [&](QUrl) {
            ran << QStringLiteral("chained");
            importer.request({folderContentType}, [&](QUrl) { ran << QStringLiteral("third"); });
        });
        dialog = openFileImportDialog(&importer, {}, &window);
        dialog->setDirectory(folder.path());
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog.data())->accept();
        // "third" never runs, because only the dialog for the chained request could answer it.
        QCOMPARE(ran.last(), QStringLiteral("chained"));
        QVERIFY(importer.action());
        // The chained request stays pending with its own types.
        QCOMPARE(importer.allowedContentTypes(), QStringList{folderContentType});
    }

    void foldersAndFoldersKeptAsOneDocument()
    {
        QTemporaryDir folder;
        const QString library = folder.filePath(QStringLiteral("Show.videolibrary"));
        QVERIFY(QDir().mkpath(library + QStringLiteral("/Day 1.videoevent")));

        QWidget window;
        FileImporter importer;
        QStringList ran;
        importer.request({QStringLiteral("*.kdenlive"), QStringLiteral("*.videolibrary/")},
                         [&](QUrl url) { ran << url.toLocalFile(); });
        QPointer<QFileDialog> dialog = openFileImportDialog(&importer, {}, &window);
        // File mode stays ExistingFile even though a folder type is allowed; the folder type is
        // chosen by entering it.
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        // Emitting directoryEntered stands for the user opening a folder in the dialog.
        Q_EMIT dialog->directoryEntered(folder.path()); // an ordinary folder is only browsed
        QVERIFY(ran.isEmpty());
        Q_EMIT dialog->directoryEntered(library); // opening the library chooses it
        QCOMPARE(ran, QStringList{library});
        QVERIFY(!importer.action());
        // The dialog closes after the choice; the QPointer may already be null if the dialog was
        // deleted.
        QTRY_VERIFY(!dialog || !dialog->isVisible());

        // Folder mode; cancelling runs nothing and clears the request.
        importer.request({folderContentType}, [&](QUrl url) { ran << url.toLocalFile(); });
        dialog = openFileImportDialog(
            &importer, [&](const Error&) { ran << QStringLiteral("error"); }, &window);
        // Directory mode is used when the request allows only folderContentType.
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        // presentedFlag reports the importer as presented while its dialog is open.
        QVERIFY(presentedFlag(&importer).get());
        dialog->reject();
        // Rejecting runs neither the action nor the error handler, so `ran` still holds only the
        // library.
        QCOMPARE(ran, QStringList{library});
        QVERIFY(!importer.action());
        QVERIFY(importer.allowedContentTypes().isEmpty());
    }

    void aPackageIsChosenWithOpenOrEnterOrItsPath()
    {
        QTemporaryDir folder;
        const QString library = folder.filePath(QStringLiteral("Show.videolibrary"));
        const QString footage = folder.filePath(QStringLiteral("Footage"));
        QVERIFY(QDir().mkpath(library + QStringLiteral("/Day 1.videoevent")));
        QVERIFY(QDir().mkpath(footage));

        QWidget window;
        FileImporter importer;
        QStringList ran;
        // Each call makes a fresh request and opens a new dialog on the temporary folder.
        const auto ask = [&] {
            importer.request({QStringLiteral("*.kdenlive"), QStringLiteral("*.videolibrary/")},
                             [&](QUrl url) { ran << url.toLocalFile(); });
            QPointer<QFileDialog> dialog = openFileImportDialog(&importer, {}, &window);
            dialog->setDirectory(folder.path());
            return dialog;
        };
        const auto list = [](QFileDialog* dialog) { return dialog->findChild<QListView*>(QStringLiteral("listView")); };

        QPointer<QFileDialog> dialog = ask();
        selectEntry(dialog, QStringLiteral("Show.videolibrary"));
        QTest::keyClick(list(dialog), Qt::Key_Return);
        QCOMPARE(ran, QStringList{library});
        // After choosing, the dialog is deleted, which turns the QPointer null.
        QTRY_VERIFY(!dialog);

        dialog = ask();
        selectEntry(dialog, QStringLiteral("Show.videolibrary"));
        pressOpen(dialog);
        dialog = ask();
        // A bare name is taken relative to the folder the dialog shows.
        typePath(dialog, QStringLiteral("Show.videolibrary"));
        // Enter, Open and the typed name each chose the library once.
        QCOMPARE(ran, QStringList(3, library));
        QVERIFY(!importer.action());

        // An ordinary folder is browsed into, by Enter or by Open.
        dialog = ask();
        selectEntry(dialog, QStringLiteral("Footage"));
        QTest::keyClick(list(dialog), Qt::Key_Return);
        // Enter on an ordinary folder changes the shown directory; QTRY waits for the dialog to
        // follow.
        QTRY_COMPARE(dialog->directory().absolutePath(), footage);
        dialog->setDirectory(folder.path());
        selectEntry(dialog, QStringLiteral("Footage"));
        pressOpen(dialog);
        QTRY_COMPARE(dialog->directory().absolutePath(), footage);
        // After browsing, the dialog stays open and nothing has been chosen.
        QVERIFY(dialog->isVisible());
        dialog->reject();

        // The desktop's own dialog may answer with something inside the library: it stands for it.
        importer.request({QStringLiteral("*.videolibrary/")}, [&](QUrl url) { ran << url.toLocalFile(); });
        // makeFileImportCompletion gives the callable that handles a URL returned by the desktop's
        // dialog. A URL inside the library counts as the library itself.
        makeFileImportCompletion(&importer, {})(QUrl::fromLocalFile(library + QStringLiteral("/Day 1.videoevent")));
        QCOMPARE(ran, QStringList(4, library));
    }

    void aTeamBundleIsChosenAmongFiles()
    {
        QTemporaryDir folder;
        const QString bundle = folder.filePath(QStringLiteral("Trailer.vantrelteam"));
        QVERIFY(QDir().mkpath(bundle));
        QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("Footage"))));

        QWidget window;
        FileImporter importer;
        QStringList ran;
        importer.request(
            {QStringLiteral("*.vantrelteam/")}, [&](QUrl url) { ran << url.toLocalFile(); },
            FileImporter::Purpose::openTeamBundle);
        QPointer<QFileDialog> dialog = openFileImportDialog(&importer, {}, &window);
        // The purpose passed with the request decides the title.
        QCOMPARE(dialog->windowTitle(), Strings::openTeamBundleActionTitle());
        // A bundle is a folder, yet it is chosen in ExistingFile mode, like the library above.
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("Team Bundles (*.vantrelteam)")});
        dialog->setDirectory(folder.path());
        selectEntry(dialog, QStringLiteral("Trailer.vantrelteam"));
        // Ordinary folders stay listed, to be browsed.
        auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
        // Two rows, the bundle and Footage: the Team Bundles filter does not hide the plain
        // folder.
        QTRY_COMPARE(list->model()->rowCount(list->rootIndex()), 2);
        dialog->resize(1150, 600);
        // testing::saveScreenshot comes from the test support header; the fixed size above applies
        // to the saved image.
        testing::saveScreenshot(*dialog, QStringLiteral("file_dialog_team_bundle"));
        pressOpen(dialog);
        QCOMPARE(ran, QStringList{bundle});
    }

    void severalNamesTypedInAreRefusedByName()
    {
        QTemporaryDir folder;
        // Three empty files, so every name in the first two cases exists.
        for (const char* name : {"One.srt", "Two.srt", "Three.srt"})
            QVERIFY(QFile(folder.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly));

        // Two names are already too many, also as full paths typed while another folder is shown,
        // one of them mistyped; one is taken as ever.
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("Elsewhere")));
        // Two full paths. The second, "Tow.srt", names no file, and the check still has to refuse
        // the pair by name.
        const QString paths =
            QStringLiteral("\"%1\" \"%2\"")
                .arg(folder.filePath(QStringLiteral("One.srt")), folder.filePath(QStringLiteral("Tow.srt")));
        // Each case pairs the text typed with the names the message must end with. An empty name
        // list means the single name is simply taken.
        const QList<std::pair<QString, QString>> cases{
            {QStringLiteral("\"One.srt\" \"Two.srt\" \"Three.srt\""), QStringLiteral("One.srt, Two.srt, Three.srt")},
            {QStringLiteral("\"One.srt\" \"Two.srt\""), QStringLiteral("One.srt, Two.srt")},
            {paths, QStringLiteral("One.srt, Tow.srt")},
            {QStringLiteral("Two.srt"), QString()}};
        for (const auto& [typed, named] : cases) {
            QWidget window;
            FileImporter importer;
            QStringList ran;
            importer.request({QStringLiteral("*.srt")}, [&](QUrl url) { ran << url.toLocalFile(); });
            QPointer<QFileDialog> dialog = openFileImportDialog(&importer, {}, &window);
            // For the full-path case, the dialog shows Elsewhere, so the paths cannot resolve
            // against the shown folder.
            dialog->setDirectory(typed == paths ? folder.filePath(QStringLiteral("Elsewhere")) : folder.path());
            dialog->show();
            dialog->activateWindow(); // the name field has the focus while it is typed into
            // typePath gives the field focus, which only takes effect in an active window; this
            // waits for the dialog to be active.
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            typePath(dialog, typed);
            if (named.isEmpty()) {
                QCOMPARE(ran, QStringList{folder.filePath(QStringLiteral("Two.srt"))});
                continue;
            }
            QVERIFY(ran.isEmpty());
            QVERIFY(dialog && dialog->isVisible());
            // The refusal appears as a QMessageBox child of the dialog, shown while the dialog
            // stays open.
            QPointer<QMessageBox> box = dialog->findChild<QMessageBox*>();
            QVERIFY(box);
            QCOMPARE(box->text(), Strings::chooseOnlyOneTitle());
            // The names are listed in the order typed, joined by ", ", at the end of the
            // informative text.
            QVERIFY2(box->informativeText().endsWith(named), qPrintable(box->informativeText()));
            box->accept();
            // The box is deleted once accepted, and the dialog remains open for another try.
            QTRY_VERIFY(!box);
            QVERIFY(dialog && dialog->isVisible());
        }
    }

    void dialogsStartInHomeOrTheLastFolderUsedForTheirKind()
    {
        QTemporaryDir folder;
        const QString exports = folder.filePath(QStringLiteral("Exports"));
        const QString cut = folder.filePath(QStringLiteral("Cut.kdenlive"));
        QVERIFY(QDir().mkpath(exports));
        QVERIFY(QFile(cut).open(QIODevice::WriteOnly));
        const QString working = QDir::currentPath();
        // The working directory is moved to the temporary folder and put back at the end of the
        // test.
        QVERIFY(QDir::setCurrent(folder.path())); // never where a dialog starts

        QWidget window;
        FileImporter importer;
        // The importer remembers the last folder for each purpose in the storage it is given here.
        importer.setStorage(std::make_shared<KeyValueStoragePreview>());
        QStringList ran;
        const auto ask = [&](QStringList types, FileImporter::Purpose purpose) {
            importer.request(
                std::move(types), [&](QUrl url) { ran << url.toLocalFile(); }, purpose);
            return QPointer<QFileDialog>(openFileImportDialog(&importer, {}, &window));
        };
        const auto exportFolder = [&] { return ask({folderContentType}, FileImporter::Purpose::exportDestination); };

        // This purpose is checked only for its title; it is rejected, so it records no folder.
        QPointer<QFileDialog> dialog = ask({folderContentType}, FileImporter::Purpose::newTeamBundleLocation);
        QCOMPARE(dialog->windowTitle(), Strings::newTeamBundleLocationDialogTitle());
        dialog->reject();
        dialog = exportFolder();
        QCOMPARE(dialog->windowTitle(), Strings::exportDestinationDialogTitle());
        // With nothing remembered for exports, the dialog starts in the home folder.
        QCOMPARE(dialog->directory().absolutePath(), QDir::homePath());
        // In folder mode, a full path typed and confirmed is chosen at once.
        typePath(dialog, exports);
        QCOMPARE(ran, QStringList{exports});
        dialog = exportFolder(); // a folder chooser starts in the folder chosen
        // The folder chosen for an export is where the next export dialog starts.
        QCOMPARE(dialog->directory().absolutePath(), exports);
        dialog->reject();

        dialog = ask({QStringLiteral("*.kdenlive")}, FileImporter::Purpose::importDocument);
        QCOMPARE(dialog->windowTitle(), Strings::importDocumentDialogTitle());
        typePath(dialog, cut);
        dialog = ask({QStringLiteral("*.kdenlive")}, FileImporter::Purpose::importDocument);
        // For documents, the remembered folder is the one that contains the chosen file, kept
        // apart from the export folder.
        QCOMPARE(dialog->directory().absolutePath(), folder.path()); // the folder of the file chosen
        dialog->reject();

        QVERIFY(QDir(exports).removeRecursively()); // gone since: home again
        // A remembered folder that no longer exists falls back to home.
        dialog = exportFolder();
        QCOMPARE(dialog->directory().absolutePath(), QDir::homePath());
        dialog->reject();
        // Only the two confirmed choices ran; every rejected dialog added nothing.
        QCOMPARE(ran, (QStringList{exports, cut}));
        QVERIFY(QDir::setCurrent(working));
    }
};

// QTEST_MAIN creates the application and runs each private slot. The moc include is needed because
// the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(FileImportDialogTest)
#include "file_import_dialog_test.moc"
