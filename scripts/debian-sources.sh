# Sourced by the scripts that build dependencies from Debian 12's own source
# packages: the exact versions built, and fetching a source. The script that
# sources it defines log().

# Source package and the exact version built from it.
declare -A versions=(
  [zlib]=1:1.2.13.dfsg-1          # the +deb12u1 source is not on the mirror
  [libspng]=0.7.3-3
  [libdeflate]=1.14-1
  [giflib]=5.2.1-2.5+deb12u1
  [libjpeg-turbo]=1:2.1.5-2
  [fmtlib]=9.1.0+ds1-2
  [spdlog]=1:1.10.0+ds-0.4
  [highway]=1.0.3-3+deb12u1
  [re2]=20220601+dfsg-1
  [tiff]=4.5.0-6+deb12u4          # the +deb12u5 source is not on the mirror
  [libsodium]=1.0.18-1+deb12u1
  [icu]=72.1-3+deb12u1
  [curl]=7.88.1-10+deb12u15
  [googletest]=1.12.1-0.2
  [cpp-httplib]=0.11.4+ds-1+deb12u1
  [freetype]=2.12.1+dfsg-5+deb12u4
  [harfbuzz]=6.0.0+dfsg-3
  [lcms2]=2.14-2+deb12u1
  [libwebp]=1.2.4-0.2+deb12u1
  [expat]=2.5.0-1+deb12u2         # the +deb12u5 source is not on the mirror
  [exiv2]=0.27.6-1
  [libde265]=1.0.11-1+deb12u2     # the +deb12u4 source is not on the mirror
  [dav1d]=1.0.0-2+deb12u1
  [aom]=3.6.0-1+deb12u2           # the +deb12u3 source is not on the mirror
  [libheif]=1.15.1-1+deb12u1      # the +deb12u3 source is not on the mirror
  [libraw]=0.20.2-2.1+deb12u1     # the +deb12u2 source is not on the mirror
)

# Source packages come from deb-src lines of our own, mirroring the system's
# deb lines; a file apt reads beside the others, so apt-get update keeps working.
ensure_sources() {
  local file=/etc/apt/sources.list.d/parvex-deb-src.sources
  [[ -f $file ]] && return
  local sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  log "adding $file"
  sed -n '/^Types:/,$p' /etc/apt/sources.list.d/debian.sources | sed 's/^Types: deb$/Types: deb-src/' |
    "${sudo[@]}" tee "$file" >/dev/null
  "${sudo[@]}" apt-get update >&2
}

# Unpacks package $1 at its pinned version into $2 and prints the source folder.
fetch() {
  local package=$1 into=$2 version=${versions[$1]}
  mkdir -p "$into"
  (cd "$into" && apt-get source --only-source "$package=$version" >/dev/null 2>&1) ||
    { log "cannot fetch the source of $package $version"; return 1; }
  find "$into" -mindepth 1 -maxdepth 1 -type d | head -n1
}
