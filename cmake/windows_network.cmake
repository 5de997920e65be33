# The Windows layer's network and crypto rooms: the HTTP client on WinHTTP, and the crypto seam on
# the system's CNG provider (SHA-256) and Debian's mingw build of libgcrypt (BLAKE2b-512, Ed25519),
# linked statically so kavelo-cli.exe needs no DLL beside it.

# The static archives by their file names: the plain names would find the DLL import libraries.
find_library(KAVELO_GCRYPT_STATIC NAMES libgcrypt.a REQUIRED)
find_library(KAVELO_GPG_ERROR_STATIC NAMES libgpg-error.a REQUIRED)
find_path(KAVELO_GCRYPT_INCLUDE gcrypt.h REQUIRED)

kavelo_windows_library(kavelo_crypto crypto kavelo_core)
target_include_directories(kavelo_crypto SYSTEM PRIVATE ${KAVELO_GCRYPT_INCLUDE})
target_link_libraries(kavelo_crypto PRIVATE ${KAVELO_GCRYPT_STATIC} ${KAVELO_GPG_ERROR_STATIC} bcrypt ws2_32)

kavelo_windows_library(kavelo_net net kavelo_core kavelo_url winhttp)
