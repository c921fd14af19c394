// The program entry of the installer: the services of every module, then
// the installer's run over the cloud edition's application.
#include "app/application.h"
#include "edition/application.h"
#include "edition/program_services.h"
#include "winsys/base.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
    TolvInstaller::InstallProgramServices();
    return static_cast<int>(TolvInstaller::RunInstaller(
        instance, commandLine, [](const std::u16string& line, HINSTANCE module) {
            return TolvInstaller::CreateTolvApplication(line, module);
        }));
}
