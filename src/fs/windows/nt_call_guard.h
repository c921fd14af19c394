// The guards of an NT-path directory's system calls: token substitution
// (which writes the error slot) and WOW64 redirection off. Calls are made
// only while Ok().
#pragma once

#include "core/error.h"
#include "fs/token_substitution.h"
#include "windows/wow64_guard.h"

class NtCallGuard {
public:
    NtCallGuard(const token_holder& token, Common::Error& slot)
        : m_subst(token, slot), m_slot(slot) {}
    NtCallGuard(const NtCallGuard&) = delete;
    NtCallGuard& operator=(const NtCallGuard&) = delete;
    bool Ok() const { return !m_slot.IsSet(); }

private:
    TokenSubstitutionExecutor m_subst;
    Wow64FsRedirectionOff m_wow64;
    Common::Error& m_slot;
};
