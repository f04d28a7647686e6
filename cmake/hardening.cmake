# The hardening Debian builds its packages with (dpkg-buildflags): checked
# string and memory functions, stack protection, and every symbol bound and
# the relocations made read-only at start. The checked functions need the
# optimiser; a Debug build leaves them out rather than warn.
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
  $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now)
