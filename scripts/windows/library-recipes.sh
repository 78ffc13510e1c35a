# How each third-party library of the Windows build is built: static, for x86_64-w64-mingw32 with
# the -posix compilers, into "$stage". Sourced by scripts/build-windows-deps, which sets
#   root   the repository     src    the unpacked Debian source of the library being built
#   stage  the prefix being made (renamed into the cache once everything succeeded)
#   work   a scratch folder for build trees
#   parallel  how many jobs make and ninja may run
# Each recipe runs under set -e with its output sent to a log: any failing command stops the run.

host=x86_64-w64-mingw32
# Debian builds its packages with -O2; without -g the libraries stay small.
export CFLAGS=-O2 CXXFLAGS=-O2

cmake_configure() { # cmake_configure SOURCE BUILD [OPTION...]
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DKESTRUNE_WINDOWS_PREFIX="$stage" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_INSTALL_PREFIX="$stage" \
    -DBUILD_SHARED_LIBS=OFF "$@"
}

autotools_configure() { # autotools_configure [OPTION...], in the current folder
  ./configure --host=$host CC=$host-gcc-posix --prefix="$stage" --disable-shared --enable-static \
    --disable-dependency-tracking "$@"
}

build_zlib() {
  cd "$src"
  CHOST=$host CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib ./configure --static \
    --prefix="$stage"
  make -j"$parallel" libz.a
  make install
}

build_brotli() {
  # Only the static archives: the DLLs and the command-line tool would double the work.
  cmake_configure "$src" "$work/brotli" -DBROTLI_DISABLE_TESTS=ON
  cmake --build "$work/brotli" -j"$parallel" --target brotlienc-static brotlidec-static
  cp -R "$src/c/include/brotli" "$stage/include/"
  local part
  for part in common dec enc; do
    cp "$work/brotli/libbrotli$part-static.a" "$stage/lib/libbrotli$part.a"
    cp "$work/brotli/libbrotli$part.pc" "$stage/lib/pkgconfig/"
  done
}

build_libsodium() {
  cd "$src"
  # Debian's orig tarball has no configure script.
  ./autogen.sh -s
  # mingw's stack protector would need libssp-0.dll at run time.
  autotools_configure --disable-ssp
  make -j"$parallel" -C src/libsodium install
  make install-pkgconfigDATA
  # Without SODIUM_STATIC the headers may declare the functions as DLL imports.
  sed -i 's/^Cflags: .*/& -DSODIUM_STATIC/' "$stage/lib/pkgconfig/libsodium.pc"
}

build_libidn2() {
  cd "$src"
  autotools_configure --disable-doc --disable-nls --disable-valgrind-tests
  # The library and what it is made of; the command-line tool, tests and manual are not needed.
  make -j"$parallel" -C gl
  make -j"$parallel" -C unistring
  make -j"$parallel" -C lib install
  make install-pkgconfigDATA
}

build_curl() {
  # As one unit per batch of sources (CMake's unity build, which curl's sources allow): most of
  # its 161 files compile to almost nothing once HTTP_ONLY leaves them out, and each would pay
  # for <windows.h> again. 140 s of compiling become 31 s.
  # curl's checks look for idn2 by plain -l and #include, as on a system with the library in /usr.
  cmake_configure "$src" "$work/curl" \
    -DCMAKE_C_FLAGS="-I$stage/include" -DCMAKE_EXE_LINKER_FLAGS="-static -L$stage/lib" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DENABLE_UNICODE=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DCURL_ZLIB=ON -DCURL_BROTLI=ON -DUSE_LIBIDN2=ON \
    -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCMAKE_UNITY_BUILD=ON
  # curl drops an optional library it cannot find without failing: insist on each one.
  local feature
  for feature in USE_SCHANNEL HAVE_LIBZ HAVE_BROTLI HAVE_LIBIDN2; do
    grep -q "^#define $feature 1" "$work/curl/lib/curl_config.h" ||
      { echo "curl was configured without $feature" >&2; return 1; }
  done
  cmake --build "$work/curl" -j"$parallel"
  cmake --install "$work/curl"
  # Its CMake package names this build's absolute paths; the project finds curl by pkg-config.
  rm -r "$stage/lib/cmake/CURL"
  # curl's own .pc lists the compiler's implicit libraries, absolute paths and brotli's archives
  # in an order a static link cannot use: name the dependencies instead.
  sed -i -e 's/^Cflags: .*/Cflags: -I${includedir} -DCURL_STATICLIB/' \
    -e 's/^Libs: .*/Libs: -L${libdir} -lcurl/' \
    -e 's/^Libs.private: .*/Requires.private: libidn2 libbrotlidec zlib\nLibs.private: -lws2_32 -lcrypt32 -lbcrypt -ladvapi32 -lwinmm/' \
    "$stage/lib/pkgconfig/libcurl.pc"
}

libarchive_sources=(
  archive_acl.c archive_check_magic.c archive_cryptor.c archive_digest.c archive_entry.c
  archive_entry_sparse.c archive_entry_xattr.c archive_hmac.c archive_ppmd7.c archive_ppmd8.c
  archive_random.c archive_rb.c archive_read.c archive_read_add_passphrase.c
  archive_read_open_memory.c archive_read_support_format_zip.c archive_string.c
  archive_string_sprintf.c archive_util.c archive_virtual.c archive_windows.c archive_write.c
  archive_write_disk_windows.c archive_write_set_passphrase.c archive_write_set_format.c
  # archive_write_set_format.c names every writer in its table by code, so they come along.
  archive_write_set_format_7zip.c archive_write_set_format_cpio.c
  archive_write_set_format_cpio_binary.c archive_write_set_format_cpio_newc.c
  archive_write_set_format_cpio_odc.c archive_write_set_format_gnutar.c
  archive_write_set_format_iso9660.c archive_write_set_format_mtree.c
  archive_write_set_format_pax.c archive_write_set_format_raw.c archive_write_set_format_shar.c
  archive_write_set_format_ustar.c archive_write_set_format_warc.c archive_write_set_format_xar.c
  archive_write_set_format_zip.c
)

build_libarchive() {
  # Its configure script, not its CMake build: both ship in the release, and the script's checks
  # take half the time of CMake's (54 s against 98 s on one core), which made this library the
  # last to finish. With the definitions CMake's build adds (the Windows version, which configure
  # would otherwise set to Windows Server 2003's, NDEBUG and LIBARCHIVE_STATIC), each object's
  # source preprocesses to the same text as under CMake's config.h (docs/measurements.md).
  cd "$src"
  autotools_configure LDFLAGS="-L$stage/lib" \
    CPPFLAGS="-I$stage/include -D_WIN32_WINNT=0x0A00 -DNTDDI_VERSION=0x0A000000 -DWINVER=0x0A00 -DNDEBUG -DLIBARCHIVE_STATIC" \
    --disable-bsdtar --disable-bsdcat --disable-bsdcpio --disable-acl --disable-xattr \
    --with-zlib --without-bz2lib --without-libb2 --without-iconv --without-lz4 --without-zstd --without-lzma \
    --without-cng --without-mbedtls --without-nettle --without-openssl --without-xml2 --without-expat
  # Only the objects a program of ours can pull in (the ZIP reader and writer, the disk writer
  # and what they need), not the 127 of every format: a third of the compiling. The list is
  # what the linker takes from the whole library for every libarchive function the updater and
  # the test fixtures call (a link map, -Wl,-Map); a function used later from outside it fails
  # the Windows build's link with an undefined reference, and its file joins the list. Plain
  # objects (make's own rule for them), as a static library has no use for libtool's.
  local objects=("${libarchive_sources[@]/#/libarchive/}")
  objects=("${objects[@]/%.c/.o}")
  make -j"$parallel" "${objects[@]}"
  "$host-ar" rcs "$stage/lib/libarchive.a" "${objects[@]}"
  cp libarchive/archive.h libarchive/archive_entry.h "$stage/include/"
  # LIBARCHIVE_STATIC turns the headers' DLL imports off: every user of this prefix needs it.
  sed -e '/^Cflags.private:/d' -e 's/^Cflags: .*/& -DLIBARCHIVE_STATIC/' \
    -e 's/^Libs.private: .*/Requires.private: zlib/' -e '/^Requires.private: *$/d' \
    build/pkgconfig/libarchive.pc >"$stage/lib/pkgconfig/libarchive.pc"
}

build_googletest() {
  cmake_configure "$src" "$work/googletest" -DBUILD_GMOCK=ON
  cmake --build "$work/googletest" -j"$parallel"
  cmake --install "$work/googletest"
}

build_nlohmann_json() {
  # Header-only: the Linux build's headers and CMake package, which locates itself.
  cp -R /usr/include/nlohmann "$stage/include/"
  mkdir -p "$stage/share/cmake" "$stage/share/pkgconfig"
  cp -R /usr/share/cmake/nlohmann_json "$stage/share/cmake/"
  sed 's|^Cflags: .*|Cflags: -I${pcfiledir}/../../include|' /usr/share/pkgconfig/nlohmann_json.pc \
    >"$stage/share/pkgconfig/nlohmann_json.pc"
}

build_webview2() {
  # Restored from a copy of the project so that NuGet's obj/ stays out of the repository;
  # --locked-mode refuses a package whose content hash differs from the lock file's.
  mkdir -p "$work/webview2"
  cp "$root/windows/webview2/webview2.csproj" "$root/windows/webview2/packages.lock.json" \
    "$work/webview2/"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$work/webview2/webview2.csproj" \
    --locked-mode --disable-build-servers --packages "$nuget_packages"
  local package=$nuget_packages/microsoft.web.webview2/$webview2_version/build/native
  mkdir -p "$stage/webview2/include" "$stage/webview2/x64"
  cp "$package"/include/*.h "$stage/webview2/include/"
  cp "$package/x64/WebView2Loader.dll" "$stage/webview2/x64/"
}
