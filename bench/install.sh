#!/bin/sh
# Installs a commit of this repository as users get it (the package's own src/Makevars, not
# tools/Makevars.dev) into DIR/lib, built in a detached worktree at DIR (made on first use,
# moved to the commit after), for bench/versions.R to compare builds:
#   bench/install.sh COMMIT DIR
# Prints the commit installed.
set -eu
[ $# -eq 2 ] || { echo "usage: bench/install.sh COMMIT DIR"; exit 2; }
commit=$(git rev-parse --verify "$1^{commit}")
dir=$2
if [ -e "$dir/.git" ]; then
  git -C "$dir" checkout -q --detach "$commit"
else
  git worktree add -q --detach "$dir" "$commit"
fi
# no object of another commit may survive (the build does not track header changes)
git -C "$dir" clean -fdxq src
mkdir -p "$dir/lib"
if ! env -u R_MAKEVARS_USER MAKEFLAGS="${MAKEFLAGS:--j3}" R CMD INSTALL --no-multiarch \
    -l "$dir/lib" "$dir" > "$dir/install.log" 2>&1; then
  tail -20 "$dir/install.log"
  exit 1
fi
echo "$(git -C "$dir" rev-parse --short HEAD) installed in $dir/lib"
