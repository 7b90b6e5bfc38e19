// What the suites of real network shares (share_outage_test on sshfs, smb_share_test on SMB) run
// with the share's server stopped (SIGSTOP: requests wait instead of failing), as one test
// function each.

#pragma once

#include "support/sshfs_team.h"

namespace vantrel::testing {

// A force unlock, a check-out and a check-in, each with the server stopped before it starts and
// while it runs, and quitting while the server is stopped: each ends while the server is still
// stopped, and what it was told is what the share shows once the server answers (the holder
// keeps her lock when the forcer was told that nothing was checked out; a check-in told that
// nothing was checked in is not there, and its retry lands exactly once).
void changesWhileTheServerHangs(ShareStudio& studio);

} // namespace vantrel::testing
