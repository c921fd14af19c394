// Working under another Windows account: logon tokens that a directory and
// the directories opened from it share, and the scope that impersonates one
// on the calling thread for one operation.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "winsys/windows.h"

// A shared access token; the last holder closes it. Empty: the thread's
// own identity.
using token_holder = std::shared_ptr<void>;

// Takes ownership of a token handle.
token_holder MakeTokenHolder(HANDLE token);

namespace SubstToken {
// "domain\user" or "user"; network logon with new credentials.
Common::Error CreateLogonToken(const std::u16string& user, const std::u16string& password,
                               token_holder& holder);
// Interactive logon.
Common::Error CreateInteractiveLogonToken(const std::u16string& user,
                                          const std::u16string& password, token_holder& holder);
}  // namespace SubstToken

class TokenSubstitutionExecutor {
public:
    // With an empty holder the slot is emptied and nothing happens;
    // otherwise the thread impersonates the token and the slot receives the
    // outcome. Windows calls are made only while the slot stays empty.
    TokenSubstitutionExecutor(const token_holder& token, Common::Error& slot);
    TokenSubstitutionExecutor(const TokenSubstitutionExecutor&) = delete;
    TokenSubstitutionExecutor& operator=(const TokenSubstitutionExecutor&) = delete;
    // Restores the thread's previous identity.
    ~TokenSubstitutionExecutor();

    Common::Error Impersonate(HANDLE token);

private:
    HANDLE m_saved = nullptr;  // null, INVALID_HANDLE_VALUE (no token before), or a token
};

Common::Error EnablePrivilege(const char* name);
// Enables "SeBackupPrivilege"; after one success it answers at once.
Common::Error EnableBackupPrivilege();
Common::Error EnableRestorePrivilege();
Common::Error EnableSecurityPrivilege();
