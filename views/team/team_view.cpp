/*
 * Builds the body of the window for a loaded team: a toolbar row, then a splitter with a sidebar
 * on the left and a detail area on the right. The sidebar's pages, the detail widget and the share
 * ribbon each follow the team through one method: followCollections, followNavigation and
 * followShare. Each of these is connected to the team's signals and also called once at the end of
 * the constructor, so the view is correct before any signal arrives. makeSidebar has to run before
 * followCollections, because it creates the pages that followCollections switches between.
 */
#include "views/team/team_view.h"

#include "actions/selected_item_commands.h"
#include "design/icon_provider.h"
#include "design/palette.h"
#include "design/ribbon_view.h"
#include "desktop/user_identity.h"
#include "engine/bundle/team_bundle.h"
#include "model/collections.h"
#include "model/strings.h"
#include "open_team/team.h"
#include "views/detail/placeholder_text.h"
#include "views/detail/trash_manager_view.h"
#include "views/team/collection_content_view.h"
#include "views/team/collection_list.h"
#include "views/team/team_toolbar.h"
#include "views/team/user_toolbar.h"
#include "views/team/welcome_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantrel {

TeamView::TeamView(Team& team, design::Prioritizer<design::Ribbon>* ribbon, QWidget* parent)
    : QWidget(parent),
      m_team(team)
{
    setObjectName(QStringLiteral("teamView"));
    setAutoFillBackground(true);
    // With auto-fill turned on, the Window colour of this palette paints the whole background of
    // the view.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, design::neutral(7));
    setPalette(palette);

    const UserIdentity& user = team.bundle()->user();
    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("teamToolbarRow"));
    auto* toolbarLayout = new QHBoxLayout(toolbar);
    toolbarLayout->setContentsMargins(8, 4, 8, 4);
    // Stretch 1 gives any spare width in the row to the team toolbar; the ribbon and the user
    // toolbar keep their own sizes.
    toolbarLayout->addWidget(new TeamToolbar(&team.navigation(), team.progress(), ribbon, toolbar), 1);
    // A ribbon of its own, so that it never hides the application's messages nor they it.
    m_shareRibbon =
        new design::RibbonView(new design::Prioritizer<design::Ribbon>(m_shareMessages.publisher(), this), toolbar);
    m_shareRibbon->setObjectName(QStringLiteral("shareRibbon"));
    toolbarLayout->addWidget(m_shareRibbon);
    toolbarLayout->addWidget(
        new UserToolbar(team.bundle()->name(), displayName(user.fullName, user.userName), toolbar));

    m_detailHost = new QWidget(this);
    m_detailLayout = new QVBoxLayout(m_detailHost);
    m_detailLayout->setContentsMargins(16, 16, 0, 0);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    // Non-collapsible children keep the sidebar at no less than sidebarMinimumWidth while the
    // handle is dragged.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    // makeSidebar sets m_sidebar and m_sidebarPages, which setSidebarVisible and followCollections
    // use afterwards.
    m_splitter->addWidget(makeSidebar());
    m_splitter->addWidget(m_detailHost);
    // Only the detail side grows when the window widens; the sizes below set just the starting
    // split of 260 to 1000.
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({260, 1000});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar);
    layout->addWidget(m_splitter, 1);

    connect(&team.collections(), &Collections::allChanged, this, &TeamView::followCollections);
    NavigationModel& navigation = team.navigation();
    connect(&navigation, &NavigationModel::focusChanged, this, &TeamView::followNavigation);
    connect(&navigation, &NavigationModel::selectedCollectionChanged, this, &TeamView::followNavigation);
    connect(&team, &Team::shareReachableChanged, this, &TeamView::followShare);
    // These run after the connections are made, so the first state is shown even if no signal ever
    // fires.
    followCollections();
    followNavigation();
    followShare();
}

void TeamView::followShare()
{
    QList<design::Ribbon> shown;
    // While the share is reachable the list stays empty, and sending it clears a ribbon shown
    // earlier.
    if (!m_team.isShareReachable())
        shown << design::Ribbon{Strings::teamBundleUnreachable(), 1, 1.0f, {}};
    m_shareMessages.send(shown);
}

TeamView::~TeamView() = default;

void TeamView::setSidebarVisible(bool visible)
{
    // Returning early keeps sidebarVisibleChanged from firing when nothing changed.
    if (visible == m_sidebarVisible)
        return;
    m_sidebarVisible = visible;
    m_sidebar->setVisible(visible);
    Q_EMIT sidebarVisibleChanged(visible);
}

QWidget* TeamView::makeSidebar()
{
    m_sidebar = new QWidget(this);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setMinimumWidth(sidebarMinimumWidth);
    m_sidebarPages = new QStackedWidget(m_sidebar);
    auto* sidebarLayout = new QVBoxLayout(m_sidebar);
    sidebarLayout->setContentsMargins(0, 16, 0, 0);
    sidebarLayout->addWidget(m_sidebarPages);

    // Without collections: only the placeholder, a little above the middle.
    m_placeholderPage = new QWidget(m_sidebarPages);
    auto* placeholder = new PlaceholderText(Strings::noCollectionsOrDocuments(), m_placeholderPage);
    placeholder->setFixedWidth(158);
    auto* placeholderLayout = new QVBoxLayout(m_placeholderPage);
    // The 84-pixel bottom margin moves the centred placeholder up from the middle.
    placeholderLayout->setContentsMargins(0, 0, 0, 84);
    placeholderLayout->addWidget(placeholder, 0, Qt::AlignCenter);

    // With collections: the section header with its add button over the list.
    m_listPage = new QWidget(m_sidebarPages);
    auto* title = new QLabel(Strings::collectionsTitle(), m_listPage);
    title->setObjectName(QStringLiteral("collectionsTitle"));
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, design::withOpacity(design::neutral(0), 0.55));
    title->setPalette(titlePalette);
    auto* add = new QToolButton(m_listPage);
    add->setObjectName(QStringLiteral("addCollectionButton"));
    add->setAutoRaise(true);
    // An alpha of qRound(0.55 * 255) = 140 matches the 0.55 opacity of the title beside the
    // button.
    add->setIcon(design::IconProvider::icon(QStringLiteral("plus.app"), QColor(255, 255, 255, qRound(0.55 * 255))));
    add->setIconSize(QSize(16, 16));
    add->setToolTip(Strings::newCollectionTitle());
    connect(add, &QToolButton::clicked, this,
            [this] { SelectedItemCommands::newCollection(m_team.itemActions().createCollection()); });
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 0, 8, 0);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(add);

    m_collectionList = new CollectionList(m_team.collections(), m_team.navigation(), m_team.itemActions(), m_listPage);
    auto* listLayout = new QVBoxLayout(m_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(16);
    listLayout->addLayout(header);
    listLayout->addWidget(m_collectionList, 1);

    m_sidebarPages->addWidget(m_placeholderPage);
    m_sidebarPages->addWidget(m_listPage);
    return m_sidebar;
}

void TeamView::followCollections()
{
    // No collections shows the placeholder page; one or more shows the list page.
    m_sidebarPages->setCurrentWidget(m_team.collections().all().isEmpty() ? m_placeholderPage : m_listPage);
}

void TeamView::followNavigation()
{
    NavigationModel& navigation = m_team.navigation();
    const ContentViewFocus focus = navigation.focus();
    const auto collection = navigation.selectedCollection();
    DetailKind kind = DetailKind::welcome;
    // Trash wins whatever is selected. A collection is shown only when the focus is not home and a
    // collection is selected, so home with a selected collection still gives the welcome view.
    if (focus == ContentViewFocus::trash)
        kind = DetailKind::trash;
    else if (focus != ContentViewFocus::home && collection)
        kind = DetailKind::collection;

    // The detail stays while it shows the same thing; the lists keep their state.
    const bool sameCollection = !m_detailCollection.owner_before(collection)
                                && !collection.owner_before(m_detailCollection) && !m_detailCollection.expired();
    // Neither pointer being owner_before the other means they share one owner. The expired check
    // makes a collection that has since been deleted count as different, so its view is replaced.
    if (m_detail && kind == m_detailKind && (kind != DetailKind::collection || sameCollection))
        return;

    if (m_detail) {
        // The old detail is hidden and taken out of the layout now, but deleted only once control
        // returns to the event loop.
        m_detail->hide();
        m_detailLayout->removeWidget(m_detail);
        m_detail->deleteLater();
    }
    QWidget* detail = nullptr;
    switch (kind) {
    case DetailKind::trash: {
        detail = new TrashManagerView(m_team.trashManager(), &navigation, m_detailHost);
        // Only the trash view gets right and bottom margins; the host already gives 16 on the left
        // and top.
        detail->setContentsMargins(0, 0, 32, 24);
        break;
    }
    case DetailKind::collection:
        detail = new CollectionContentView(collection, navigation, m_team.itemActions(), m_team.alert(), m_detailHost);
        break;
    case DetailKind::welcome:
    // none falls through to the welcome view, so detail is never left null.
    case DetailKind::none:
        detail = new WelcomeView(&m_team.itemActions(), m_detailHost);
        break;
    }
    m_detail = detail;
    m_detailKind = kind;
    // Only a collection detail keeps its collection, and only as a weak pointer; for other kinds
    // the comparison above ignores it.
    m_detailCollection = kind == DetailKind::collection ? std::weak_ptr<void>(collection) : std::weak_ptr<void>();
    m_detailLayout->addWidget(detail);
    detail->show();
}

} // namespace vantrel
