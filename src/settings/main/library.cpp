// libsettings: the settings store's exported functions in a library of
// their own. The functions come from the settings module, linked in whole;
// this unit only names the library in its objects.
namespace {
[[maybe_unused]] const char kLibraryName[] = "libsettings";
}  // namespace
