/*
 * Tracks, for each thread, the change in progress so that a change no longer waited for can't
 * publish. A Scope installs a token for the current thread and restores the previous one when it
 * ends, which allows nesting. The static helpers act on that token and do nothing without one.
 * abandon() and beginPublishing() both compare-exchange from running, so only one of them can win:
 * an abandoned change throws when it reaches publishing, and a committing one can no longer be
 * abandoned.
 */
#include "engine/bundle/bounded_change.h"

#include "engine/background_work.h"

namespace vantrel {

namespace {

thread_local ChangeToken* currentToken = nullptr;

} // namespace

bool ChangeToken::abandon()
{
    auto expected = State::running;
    return m_state.compare_exchange_strong(expected, State::abandoned);
}

ChangeToken* ChangeToken::current()
{
    return currentToken;
}

void ChangeToken::beginPublishing(const QString& root)
{
    if (!currentToken)
        return;
    auto expected = State::running;
    // A change that is already committing or published keeps its state; only an abandoned one
    // throws.
    if (!currentToken->m_state.compare_exchange_strong(expected, State::committing) && expected == State::abandoned)
        throw TeamBundleError(TeamBundleError::Case::unreachable, root);
}

void ChangeToken::beginChangingOthers(const QString& root)
{
    beginPublishing(root);
    if (currentToken)
        currentToken->m_changedOthers.store(true);
}

bool ChangeToken::changedOthers()
{
    return currentToken && currentToken->m_changedOthers.load();
}

void ChangeToken::published()
{
    if (currentToken)
        currentToken->m_state.store(State::published);
}

void ChangeToken::stopIfAbandoned(const QString& root)
{
    if (currentToken && currentToken->m_state.load() == State::abandoned)
        throw TeamBundleError(TeamBundleError::Case::unreachable, root);
}

ChangeToken::Scope::Scope(ChangeToken* token) : m_previous(std::exchange(currentToken, token)) {}

ChangeToken::Scope::~Scope()
{
    currentToken = m_previous;
}

namespace bounded_change {

static_assert(Logger::closeBound == unanswered, "a log closes within the bound of a change");

QThreadPool& pool()
{
    // Never destroyed: a thread stuck on a hung share must not hold up the end of the process.
    static QThreadPool* changes = [] {
        auto* created = new QThreadPool();
        // Created on first use with up to 64 threads, and its wait is registered as a shutdown
        // step at that point.
        created->setMaxThreadCount(64);
        detail::addShutdownStep(&waitForRunningChanges);
        return created;
    }();
    return *changes;
}

void waitForRunningChanges()
{
    // Waits at most the unanswered bound, so a change stuck on a share can't keep the process from
    // ending.
    pool().waitForDone(int(std::chrono::milliseconds(unanswered).count()));
}

void admit(TeamBundle& team, TeamBundleError::Attempt attempt)
{
    // No new change starts while changes given up on this team bundle are still running.
    if (team.changesGivenUp() > 0)
        throw TeamBundleError::stillFinishingDuring(attempt, team.rootPath());
}

void logLateEnd(TeamBundle& team, ChangeToken::State state)
{
    team.log().event(state == ChangeToken::State::abandoned
                         ? QStringLiteral("A change no longer waited for while the share did not answer ended "
                                          "without being published.")
                         : QStringLiteral("A change no longer waited for while the share did not answer ended after "
                                          "it began to publish."),
                     QStringLiteral("outage"), Logger::Level::warning);
}

} // namespace bounded_change

} // namespace vantrel
