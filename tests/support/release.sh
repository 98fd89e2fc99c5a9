# Unpacks the Windows release as a user does. Sourced by the end-to-end scripts under Wine,
# which define fail MESSAGE.

# Unpacks ZIP into DEST (a new folder) and prints the folder the zip holds, which is named
# like the zip itself.
unpack_release() {
  local zip=$1 dest=$2 folder
  folder=$dest/$(basename "$zip" .zip)
  mkdir -p "$dest"
  (cd "$dest" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
  [[ -d $folder ]] || fail "$zip does not hold the folder $(basename "$folder")"
  echo "$folder"
}
