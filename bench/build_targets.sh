# Sourced by the bench scripts, after they set `repo`, `build` and `work`: build_targets TARGET...
# builds those targets of the project's Release build in `build`, its output in work/build.log,
# shown only when the build fails (then the script ends). JOBS=N builds on N jobs (default: every
# core this process may use).
build_targets() {
    {
        cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_BUILD_TESTS=ON &&
            cmake --build "$build" --parallel "${JOBS:-$(nproc)}" --target "$@"
    } >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
}
