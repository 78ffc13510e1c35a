// Standard output and error as raw bytes. The Windows C runtime writes "\r\n" for every "\n" of
// a text-mode stream, so a program whose output is read by other programs (JSON, manifests)
// would print different bytes there than on every other system.
#pragma once

namespace kestrune::platform {

void use_binary_standard_streams();

}  // namespace kestrune::platform
