// The program entry of the installer: the services of every module, then
// the installer's run over the cloud edition's application.
#include "app/application.h"
#include "edition/application.h"
#include "edition/program_services.h"
#include "program_resources.h"
#include "winsys/base.h"
#include "winsys/module.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
    // The dialog templates, the icon and the images of the program module.
    winsys::RegisterProgramResources(ProgramResourceBytes(), ProgramResourceSize());
    TolvInstaller::InstallProgramServices();
    return static_cast<int>(TolvInstaller::RunInstaller(
        instance, commandLine, [](const std::u16string& line, HINSTANCE module) {
            return TolvInstaller::CreateTolvApplication(line, module);
        }));
}
