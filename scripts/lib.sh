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

# Fonts that no test names, which a machine often has beside the fonts above (ImageMagick and
# Chromium pull in Droid Sans Fallback): scripts/test runs the suites of the program and of the
# fonts once more with them in the fontconfig configuration, to show that no result depends on
# them (every test sees only the fonts it names; tests/support/font_sandbox.h).
BRIMLET_EXTRA_FONT_PACKAGES=(fonts-droid-fallback fonts-noto-cjk)

# What the tests need besides: Debian's chromium, in which a test opens a gallery headless, and
# the fonts above.
BRIMLET_TEST_PACKAGES=(chromium "${BRIMLET_EXTRA_FONT_PACKAGES[@]}")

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

# extra_fonts_config FILE: writes a fontconfig configuration to FILE that holds the system's own
# and, beside it, the fonts of BRIMLET_EXTRA_FONT_PACKAGES and of fonts-unifont (every face,
# Unifont JP among them), and fails unless fontconfig then lists Droid Sans Fallback and Noto
# Sans CJK JP.
extra_fonts_config() {
  local file=$1 dirs=() dir
  mapfile -t dirs < <(dpkg -L "${BRIMLET_EXTRA_FONT_PACKAGES[@]}" fonts-unifont |
    grep -E '\.(ttf|otf|ttc)$' | xargs -r -n1 dirname | sort -u)
  {
    echo '<?xml version="1.0"?>'
    echo '<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">'
    echo '<fontconfig>'
    echo '  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>'
    for dir in "${dirs[@]}"; do echo "  <dir>$dir</dir>"; done
    echo '</fontconfig>'
  } > "$file"
  local families
  families=$(FONTCONFIG_FILE=$file fc-list : family)
  grep -q 'Droid Sans Fallback' <<<"$families" && grep -q 'Noto Sans CJK JP' <<<"$families" || {
    echo "the extra fonts are not in $file" >&2
    return 1
  }
}
