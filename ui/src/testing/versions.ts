// The launcher's version as the build gives it (project()'s, through Vite's define) and the release
// the tests' hosts offer, derived from it so that raising the version leaves every test valid.
// CMake, the C++ and the Python tests use the same rule (tests/support/versions.h).

/** The next minor version: 0.1.0 -> 0.2.0, 1.4.2 -> 1.5.0. */
export const nextRelease = (version: string): string => {
  const [major, minor] = version.split('.').map(Number);
  return `${major}.${minor + 1}.0`;
};

export const currentVersion: string = __APP_VERSION__;
export const newerRelease = nextRelease(currentVersion);
