# WI_OPENSSL_ENTRIES: the OpenSSL runtime files of the appended archive
# (name=file). Included by this folder and by wi_append_resources, so that a
# program defined before this folder is read gets the list too.
include_guard(GLOBAL)
find_package(OpenSSL REQUIRED)
get_target_property(crypto OpenSSL::Crypto LOCATION)
get_target_property(ssl OpenSSL::SSL LOCATION)
file(REAL_PATH ${crypto} crypto)
file(REAL_PATH ${ssl} ssl)
set(WI_OPENSSL_ENTRIES
    "msvcr120.dll=$<TARGET_FILE:wi_openssl_empty>"
    "libcrypto-3.dll=${crypto}"
    "libssl-3.dll=${ssl}"
    "openssl.exe=$<TARGET_FILE:openssl_launcher>"
    "fips.dll=$<TARGET_FILE:wi_openssl_empty>"
    "fipsmodule.cnf=${CMAKE_CURRENT_LIST_DIR}/fipsmodule.cnf"
    "openssl.cnf=${CMAKE_CURRENT_LIST_DIR}/openssl.cnf"
    CACHE INTERNAL "The OpenSSL entries of the appended archive (name=file)")
