# Shared by the scripts: installs missing Debian packages and configures and builds a tree.
# Source it; it expects to run from anywhere inside the repository.

set -euo pipefail
BRIMLET_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The packages every build needs; scripts add their own. libdeflate-dev compresses the pictures
# (zlib1g-dev those scaled too large to compress whole), and libpng-dev reads them back in the
# tests and the benchmark. fonts-mona is the default drawing font, and fonts-ipafont-gothic,
# fonts-dejavu-core and fonts-unifont draw what it lacks (the tests draw with them too); the
# tests also use fonts-dejavu-core as a font without Japanese, groff-base to render the manual
# page, fontconfig's fc-list for the completion of -f, what the Debian package is made with
# (dpkg-dev for dpkg-shlibdeps, which CPack runs on what "file" finds) and lintian, which checks
# it, python3 for the benchmark's corpus generator, whose files a test reads, and
# libxxhash-dev for the content hash that --update compares.
BRIMLET_BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config libdeflate-dev libpng-dev
  zlib1g-dev libfreetype-dev libfontconfig-dev libxxhash-dev libgtest-dev fonts-mona
  fonts-dejavu-core fonts-ipafont-gothic fonts-unifont groff-base fontconfig dpkg-dev file lintian
  python3)

# What the tests need besides: Debian's chromium, in which a test opens a gallery headless.
BRIMLET_TEST_PACKAGES=(chromium)

# What the fuzz targets need besides: clang and its libFuzzer runtime (Debian 12 ships libFuzzer
# in libclang-rt-14-dev, which clang only recommends).
BRIMLET_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# ensure_packages PACKAGE...: installs those that are not installed, with one apt-get update.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  ((${#missing[@]})) || return 0
  echo "Installing missing packages: ${missing[*]}" >&2
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# build_tree DIR [CMAKE_ARGS...] [-- BUILD_ARGS...]: configures DIR (once) and builds it, all of
# it or what the build arguments (such as --target brimlet) say.
build_tree() {
  local dir=$1 configure=()
  shift
  while (($#)) && [ "$1" != -- ]; do
    configure+=("$1")
    shift
  done
  (($#)) && shift
  cmake -S "$BRIMLET_ROOT" -B "$BRIMLET_ROOT/$dir" -G Ninja "${configure[@]}" >/dev/null
  cmake --build "$BRIMLET_ROOT/$dir" "$@"
}

jobs_count() { nproc 2>/dev/null || echo 2; }
