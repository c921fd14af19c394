// Uses named kernel objects from a second process of the machine:
//   hold NAME          owns mutex NAME, says "held", then sleeps until killed
//   take NAME          opens mutex NAME, waits for it and owns it twice
//                      (taken as a free mutex is, with no lock), says
//                      "held", then sleeps until killed
//   set NAME           sets event NAME
//   release NAME N     releases semaphore NAME N times
//   create NAME        makes mutex NAME, exits 0 when it could
//   chaos SEED         makes, opens, waits for, releases and closes a few
//                      named objects at random until event "Global\chaos-stop"
//                      is set (then exits 0); says "go" once started
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "winsys/windows.h"

namespace {

std::string Narrow(const WCHAR* s) {
    std::string out;
    for (; *s; ++s) out += static_cast<char>(*s);
    return out;
}

void Say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

int Chaos(unsigned seed) {
    std::mt19937 random(seed);
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, u"Global\\chaos-stop");
    if (!stop) return 3;
    Say("go");
    const char16_t* mutexes[] = {u"Global\\chaos-m0", u"Global\\chaos-m1", u"chaos-m2"};
    const char16_t* events[] = {u"Global\\chaos-e0", u"chaos-e1"};
    const char16_t* semaphore = u"Global\\chaos-s0";
    while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT) {
        switch (random() % 4) {
            case 0: {  // take a mutex (maybe two at once), hold it a moment
                HANDLE a = CreateMutexW(nullptr, FALSE, mutexes[random() % 3]);
                HANDLE b = CreateMutexW(nullptr, FALSE, mutexes[random() % 3]);
                if (!a || !b) return 4;
                HANDLE both[] = {a, b};
                DWORD r = a == b ? WAIT_TIMEOUT : WaitForMultipleObjects(2, both, random() % 2, 20);
                if (r < WAIT_OBJECT_0 + 2 || (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + 2)) {
                    Sleep(random() % 3);
                    DWORD index = r >= WAIT_ABANDONED_0 ? r - WAIT_ABANDONED_0 : r - WAIT_OBJECT_0;
                    ReleaseMutex(both[index]);
                    if (WaitForSingleObject(both[1 - index], 0) != WAIT_TIMEOUT)
                        ReleaseMutex(both[1 - index]);
                    ReleaseMutex(both[1 - index]);
                }
                CloseHandle(a);
                CloseHandle(b);
                break;
            }
            case 1: {  // an event: set it, or wait for it with a local event
                HANDLE e = CreateEventW(nullptr, random() % 2, FALSE, events[random() % 2]);
                if (!e) return 5;
                if (random() % 2) {
                    SetEvent(e);
                } else {
                    HANDLE local = CreateEventW(nullptr, TRUE, TRUE, nullptr);
                    HANDLE both[] = {e, local};
                    WaitForMultipleObjects(2, both, TRUE, random() % 5);
                    CloseHandle(local);
                }
                CloseHandle(e);
                break;
            }
            case 2: {  // the semaphore: take one and give it back
                HANDLE s = CreateSemaphoreW(nullptr, 2, 2, semaphore);
                if (!s) return 6;
                if (WaitForSingleObject(s, 10) == WAIT_OBJECT_0) ReleaseSemaphore(s, 1, nullptr);
                CloseHandle(s);
                break;
            }
            default:  // open what may be there
                if (HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, mutexes[random() % 3]))
                    CloseHandle(m);
                break;
        }
    }
    return 0;
}

}  // namespace

int wmain(int argc, WCHAR** argv) {
    if (argc < 3) return 2;
    std::string command = Narrow(argv[1]);
    if (command == "hold") {
        HANDLE m = CreateMutexW(nullptr, TRUE, argv[2]);
        if (!m || GetLastError() == ERROR_ALREADY_EXISTS) return 1;
        Say("held");
        Sleep(INFINITE);
    }
    if (command == "take") {
        HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, argv[2]);
        if (!m || WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0 ||
            WaitForSingleObject(m, 0) != WAIT_OBJECT_0)
            return 1;
        Say("held");
        Sleep(INFINITE);
    }
    if (command == "set") {
        HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
        return e && SetEvent(e) ? 0 : 1;
    }
    if (command == "release" && argc > 3) {
        HANDLE s = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, argv[2]);
        int times = std::atoi(Narrow(argv[3]).c_str());
        for (int i = 0; i < times; ++i)
            if (!s || !ReleaseSemaphore(s, 1, nullptr)) return 1;
        return 0;
    }
    if (command == "create") return CreateMutexW(nullptr, FALSE, argv[2]) ? 0 : 1;
    if (command == "chaos") return Chaos(static_cast<unsigned>(std::atoi(Narrow(argv[2]).c_str())));
    return 2;
}
