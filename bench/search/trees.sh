# The generated trees of the benchmarks, sourced by bench/search/run.sh and
# bench/cache/run.sh: make_trees fills `tags` with one tag a tree of
# $sizes ("N" or "N:PROFILE"), each tree in $bench_dir/files-TAG, made anew
# only when missing or made by another generator, seed or profile. Needs
# `say` and exits when a tree would not fit.

trees_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tree_seed=20240601

make_trees() {
    local generator_version size_setting n profile tag tree_dir version files made_seed made_profile
    local per_file_kib needed_kib free_kib
    generator_version=$(sed -n 's/^GENERATOR_VERSION = //p' "$trees_here/make_tree.py")
    tags=()
    for size_setting in $sizes; do
        n=${size_setting%%:*}
        profile=mixed
        [[ $size_setting == *:* ]] && profile=${size_setting#*:}
        tag=$n
        [[ $profile != mixed ]] && tag=$n-$profile
        tags+=("$tag")
        tree_dir=$bench_dir/files-$tag
        if [[ -f $tree_dir/complete ]]; then
            read -r version files made_seed made_profile < "$tree_dir/complete" || true
            if [[ $version == "$generator_version" && $files == "$n" && $made_seed == "$tree_seed" &&
                ${made_profile:-mixed} == "$profile" ]]; then
                continue
            fi
        fi
        # Room for the contents (about 14 KB a file in the mixed profile) or
        # for one block and an inode a file (small), plus the file system's own.
        per_file_kib=20
        [[ $profile == small ]] && per_file_kib=6
        needed_kib=$((n * per_file_kib))
        free_kib=$(df -Pk "$bench_dir" | awk 'NR == 2 { print $4 }')
        if ((free_kib < needed_kib)); then
            say "the $tag tree needs about $((needed_kib / 1024)) MiB, $bench_dir has $((free_kib / 1024)) MiB"
            exit 1
        fi
        say "generating the $tag tree in $tree_dir"
        python3 "$trees_here/make_tree.py" --files "$n" --profile "$profile" --seed "$tree_seed" --out "$tree_dir" > /dev/null
    done
}
