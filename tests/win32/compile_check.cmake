# Windows sources that are compiled but not run under Wine (they need a
# library that has no mingw build here, or a system Wine lacks). Add a file
# to the list to have every CI run compile it for Windows with -Werror.
set(SORVANE_WIN32_COMPILE_CHECK
  src/net/http_client.cpp
  src/torrent_downloader/port_check.cpp
)
# The program's version resource and manifest.
set(SORVANE_WIN32_COMPILE_CHECK_RC
  src/tarvel/win32/tarvel.rc
)
