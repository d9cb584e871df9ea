# Where this checkout's dependencies live; sourced by bootstrap, build and test after they
# set REPO. slang's prefix is named by its version and by a digest of the patches in
# patches/slang, so that a slang built with another patch set (another checkout, an older
# commit) is never taken for this checkout's: checkouts with different patches can share
# one dependency folder.
DEPS_ROOT=${TESSIVA_DEPS:-$HOME/.local/share/tessiva-deps}
SLANG_VERSION=11.0.0
shopt -s nullglob
SLANG_PATCHES=("$REPO"/patches/slang/*.patch)
shopt -u nullglob
if [ ${#SLANG_PATCHES[@]} -eq 0 ]; then
  TESSIVA_SLANG_PREFIX=$DEPS_ROOT/slang-$SLANG_VERSION
else
  TESSIVA_SLANG_PREFIX=$DEPS_ROOT/slang-$SLANG_VERSION-$(cat "${SLANG_PATCHES[@]}" | sha256sum | cut -c1-12)
fi
TESSIVA_VENV=$DEPS_ROOT/venv
export TESSIVA_SLANG_PREFIX TESSIVA_VENV
