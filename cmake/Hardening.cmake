# Debian's hardening flags (what `dpkg-buildflags` gives with hardening=+all), for every optimised build: the
# package and the per-user install come from these objects, and the test build uses the same flags so that the
# tests run what ships. Fortified libc calls need optimisation, so a Debug build (the sanitizers') goes without.
# Debian's compiler builds position-independent executables by itself.
add_compile_options(
  $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>
  -fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(LINKER:-z,relro LINKER:-z,now)
