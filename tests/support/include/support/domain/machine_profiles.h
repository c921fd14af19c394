// Machine profiles that several test programs load.
#pragma once

namespace profiles {

// The program runs as a member of Users only.
inline const char* const kNonAdministrator = R"(
accounts:
  users:
    - {name: Bob, groups: [Users]}
  process_token: {user: Bob}
)";

}  // namespace profiles
