#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, and only what is missing.
# Safe to run again: when everything is present it does no network access.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  make cmake ninja-build g++ pkg-config
  libcurl4-openssl-dev zlib1g-dev libtinyxml2-dev libcjson-dev libcbor-dev
  libxxhash-dev libzstd-dev libflatbuffers-dev flatbuffers-compiler
  libiodbc2 iodbc unixodbc python3-pyodbc
  libgtest-dev libgmock-dev libbenchmark-dev
  openssl ca-certificates python3-gdal python3-nacl clang libclang-rt-14-dev binutils locales
  python3-gmpy2 valgrind libgmp-dev python3-cryptography python3-crcmod netcat-openbsd python3-xxhash
  libc++-14-dev libc++abi-14-dev util-linux
  bsdextrautils xxd
  curl
  nghttp2-server nghttp2-client libnghttp2-dev
  tinyproxy-bin
  lld
  protobuf-compiler
  softhsm2
  gnutls-bin
)

installed() {
  case "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" in
    *"install ok installed"*) return 0 ;;
    *) return 1 ;;
  esac
}

# The ODBC development headers: either iODBC's or unixODBC's will do, and Debian lets only one be
# installed. A machine that has unixodbc-dev (pyodbc, psqlodbc and most ODBC software build against
# it) keeps it; elsewhere iODBC's are installed.
if installed unixodbc-dev; then
  echo "install-deps: using unixodbc-dev's ODBC headers (libiodbc2-dev is not needed)"
else
  packages+=(libiodbc2-dev)
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
# Node.js may come from another repository than Debian's; only install it when absent.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  # Never removes a package to make room: a conflict stops the script instead.
  if ! "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends --no-remove \
      "${missing[@]}"; then
    echo "install-deps: apt-get did not install ${missing[*]}; it may not remove an installed package here, so nothing was removed." >&2
    echo "install-deps: if it named a conflict (libiodbc2-dev and unixodbc-dev cannot both be installed): the project builds" >&2
    echo "install-deps: with either, so install the one you want yourself (e.g. 'sudo apt-get install unixodbc-dev') and run this script again." >&2
    exit 1
  fi
else
  echo "install-deps: all Debian packages present"
fi

# npm packages, from their committed lockfiles: the tools, and the outside
# oracles that tests run and the HPACK story suite they read (fixture generators are
# not needed by the tests).
for dir in "$here"/tools/*/ "$here"/tests/lib/query/syntax/duckdb_check/ "$here"/tests/lib/query/literal_check/ \
    "$here"/tests/crt/nvx-c-http/hpack_stories/; do
  dir="${dir%/}"
  [ -f "$dir/package-lock.json" ] || continue
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    echo "install-deps: npm ci in ${dir#$here/}"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
# The independent ML-KEM implementation the crypto tests compare with.
mlkem_oracle="$here/tests/crt/kryptal/mlkem_oracle"
if [ ! -d "$mlkem_oracle/node_modules" ] || [ "$mlkem_oracle/package-lock.json" -nt "$mlkem_oracle/node_modules/.package-lock.json" ]; then
  echo "install-deps: npm ci in tests/crt/kryptal/mlkem_oracle"
  (cd "$mlkem_oracle" && npm ci --no-audit --no-fund --loglevel=error)
fi
