/* Links one function of each library in the Windows prefix, statically, with the flags that
   pkg-config gives: proof that the .pc files name every library a static link needs. */
#include <archive.h>
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <curl/curl.h>
#include <idn2.h>
#include <sodium.h>
#include <zlib.h>

int main(void) {
  CURL *curl = curl_easy_init();
  curl_easy_cleanup(curl);
  struct archive *archive = archive_read_new();
  archive_read_support_format_zip(archive);
  archive_read_free(archive);
  return sodium_init() < 0 || !BrotliDecoderVersion() || !BrotliEncoderVersion() ||
         !idn2_check_version(NULL) || !zlibVersion();
}
