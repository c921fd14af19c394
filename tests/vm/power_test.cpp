// Power, guest shutdown, the screenshot and the Escape key of a simulated
// machine, with the host's refusals.
#include <gtest/gtest.h>

#include "reconfigure_fixture.h"
#include "vsphere/vix_converters.h"

using namespace NimbrelRaw;
using vmtest::ChangedMachine;
using vmtest::Thrown;

namespace {

using PowerAndConsole = ChangedMachine;

}  // namespace

TEST_F(PowerAndConsole, PowerOffOnAndGuestShutdown) {
    VixVirtualMachineImpl& machine = Start();
    ASSERT_EQ(machine.GetPowerState(), Virtualization::PowerRunning);
    machine.PowerOff();
    EXPECT_EQ(machine.GetPowerState(), Virtualization::PowerStopped);
    machine.PowerOn();
    EXPECT_EQ(machine.GetPowerState(), Virtualization::PowerRunning);
    // Sent without a host.
    EXPECT_EQ(vmtest::Element(LastBody("PowerOnVM_Task"), "host"), "(absent)");
    sim_->Reset();
    machine.ShutdownGuest();
    EXPECT_EQ(sim_->Methods(), std::vector<std::string>{"ShutdownGuest"});
}

TEST_F(PowerAndConsole, ARefusedPowerOperationNamesTheMachineAfterOneAttempt) {
    VixVirtualMachineImpl& machine = Start();
    const std::u16string name = machine.GetName();
    struct Case {
        const char* method;
        std::function<void()> operation;
        std::uint32_t code;
        std::u16string text;
    };
    for (const Case& c : std::vector<Case>{
             {"PowerOnVM_Task", [&] { machine.PowerOn(); }, 0x0053008D,
              u"Failed to power on virtual machine '" + name + u"'."},
             {"PowerOffVM_Task", [&] { machine.PowerOff(); }, 0x0053008E,
              u"Failed to power off virtual machine '" + name + u"'."},
             {"ShutdownGuest", [&] { machine.ShutdownGuest(); }, 0x00530112,
              u"Failed to shut down the guest system of virtual machine '" + name + u"'."}}) {
        SCOPED_TRACE(c.method);
        sim_->Reset();
        sim_->Fault(c.method, "InvalidPowerState", -1);
        const Common::Error error = Thrown(c.operation);
        EXPECT_EQ(error.GetCode(), c.code);
        EXPECT_EQ(error.GetText(), c.text);
        EXPECT_TRUE(error.GetCause());
        EXPECT_EQ(sim_->Count(c.method), 1);
    }
    // The host's own refusal: a stopped machine has no guest to shut down.
    sim_->Reset();
    machine.PowerOff();
    EXPECT_EQ(Thrown([&] { machine.ShutdownGuest(); }).GetCode(), 0x00530112u);
}

TEST_F(PowerAndConsole, Screenshot) {
    VixVirtualMachineImpl& machine = Start();
    const std::string path = machine.CreateScreenshot();
    EXPECT_NE(path.find(".png"), std::string::npos);
    EXPECT_EQ(path.rfind("[", 0), 0u);

    // A task without a string result.
    sim_->Control("action=screenshot&result=none");
    Common::Error error = Thrown([&] { machine.CreateScreenshot(); });
    EXPECT_EQ(error.GetCode(), 0x005301C3u);
    EXPECT_EQ(error.GetText(),
              u"Failed to create a screenshot (Failed to get the operation result.).");
    EXPECT_FALSE(error.GetCause());

    // A refused call carries the host's text.
    sim_->Fault("CreateScreenshot_Task", "NotSupported", 1, "&message=no+console");
    error = Thrown([&] { machine.CreateScreenshot(); });
    EXPECT_EQ(error.GetCode(), 0x005301C3u);
    EXPECT_EQ(error.GetText(), u"Failed to create a screenshot (no console).");
    EXPECT_TRUE(error.GetCause());
}

TEST_F(PowerAndConsole, EscapeIsOneKeyEventWithoutModifiers) {
    VixVirtualMachineImpl& machine = Start();
    machine.SendEscViaKeyboard();
    const std::string body = LastBody("PutUsbScanCodes");
    EXPECT_EQ(vmtest::Count(body, "<ns1:keyEvents"), 1);
    EXPECT_EQ(vmtest::Element(body, "usbHidCode"), "2686983");
    EXPECT_EQ(vmtest::Members(body, "modifiers"), std::vector<std::string>{});
    EXPECT_NE(body.find("modifiers"), std::string::npos);

    sim_->Fault("PutUsbScanCodes", "InvalidState");
    const Common::Error error = Thrown([&] { machine.SendEscViaKeyboard(); });
    EXPECT_EQ(error.GetCode(), 0x005301EFu);
    EXPECT_EQ(error.GetText(), u"Failed to send '2686983' key code to virtual machine with ID '" +
                                   FromUtf8(machine.GetId()) + u"'.");
}
