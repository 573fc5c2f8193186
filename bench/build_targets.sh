# Sourced by the bench scripts, after they set `repo`, `build` and `work`: build_targets TARGET...
# builds those targets of the project's Release build in `build`, its output in work/build.log,
# shown only when the build fails (then the script ends). JOBS=N builds on N jobs (default: every
# core this process may use). build_baseline REF TARGET builds TARGET of commit REF the same way,
# kept beside the build so that a second run rebuilds only what changed, and sets `baseline` to
# the program it built.
build_targets() {
    {
        cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_BUILD_TESTS=ON &&
            cmake --build "$build" --parallel "${JOBS:-$(nproc)}" --target "$@"
    } >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
}

build_baseline() {
    local ref=$1 target=$2
    local baseline_dir
    baseline_dir=$build/baseline-$(git -C "$repo" rev-parse --short "$ref")
    {
        if [[ ! -d $baseline_dir/source ]]; then
            mkdir -p "$baseline_dir/source" && git -C "$repo" archive "$ref" | tar -x -C "$baseline_dir/source"
        fi &&
            cmake -S "$baseline_dir/source" -B "$baseline_dir/build" -DCMAKE_BUILD_TYPE=Release \
                -DQUILLMERE_BUILD_TESTS=ON &&
            cmake --build "$baseline_dir/build" --parallel "${JOBS:-$(nproc)}" --target "$target"
    } >"$work/baseline-build.log" 2>&1 || { cat "$work/baseline-build.log" >&2; exit 1; }
    baseline=$baseline_dir/build/bench/$target
}
