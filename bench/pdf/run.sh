#!/usr/bin/env bash
# Benchmark of our CombinePDFEx against the tools a user might reach for,
# on the same generated inputs in the same run:
#   image-1:  200 files of one scanned-looking page (a noise image and a caption)
#   image-50: 20 files of 50 such pages
#   text-1:   200 files of one text page (one Flate-compressed content stream,
#             a standard Type1 font, not embedded)
#   text-50:  20 files of 50 text pages
#   mixed:    60 files of 1 to 10 text pages from four producers, each file
#             with its own embedded subset font: cairo (pdftocairo), MuPDF
#             (mutool clean), poppler (pdfunite) and qpdf (object and
#             cross-reference streams, with web links and links between pages)
# Each tool runs as a whole process. The machine may be busy: the tools take
# turns, in rounds of a few runs each (hyperfine), and the figures are medians
# over all rounds, so that a busy spell hits every tool alike. Peak memory is
# GNU time's maximum resident set of one run. Every output is checked for its
# page count, and ours with qpdf --check.
#
# Usage: bench/pdf/run.sh [--profile] [--base LIBPDFTOOL] [--sets "SET ..."] [LIBPDFTOOL]
#   LIBPDFTOOL: the libpdftool.so to measure; default build/native/bin/libpdftool.so
#   (a release build: cmake --preset native && cmake --build --preset native --target pdftool).
#   --base: another libpdftool.so (an older build) measured beside it, as "before".
#   --profile: where our combine spends its time on the text sets, counted in
#   instructions by callgrind (repeatable on a busy machine).
#   VELMOR_BENCH_ROUNDS (default 5) rounds of VELMOR_BENCH_RUNS (default 3) runs.
# Needs: hyperfine qpdf poppler-utils mupdf-tools time python3 (and valgrind
# for --profile), libqpdf-dev to build the generator.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

profile=0
base=""
sets="image-1 image-50 text-1 text-50 mixed"
while [ $# -gt 0 ]; do
  case "$1" in
    --profile) profile=1; shift ;;
    --base) base=$(realpath "$2"); shift 2 ;;
    --sets) sets=$2; shift 2 ;;
    *) break ;;
  esac
done
library=$(realpath "${1:-$repo/build/native/bin/libpdftool.so}")
[ -f "$library" ] || { echo "no library at $library; build the native preset first" >&2; exit 1; }
rounds=${VELMOR_BENCH_ROUNDS:-5}
runs=${VELMOR_BENCH_RUNS:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-bench-pdf-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "work folder: $work" >&2

g++ -O2 -std=c++20 -DPOINTERHOLDER_TRANSITION=4 "$here/make_pdfs.cpp" -o "$work/make_pdfs" -lqpdf
g++ -O2 -std=c++20 "$here/combine_driver.cpp" -o "$work/combine_driver" -ldl

# make_set NAME: the input files of one set in $work/NAME, as 0001.pdf, ...
make_set() {
  local name=$1 in="$work/$1"
  mkdir -p "$in"
  case "$name" in
    image-1) "$work/make_pdfs" image "$in" 200 1 ;;
    image-50) "$work/make_pdfs" image "$in" 20 50 ;;
    text-1) "$work/make_pdfs" text "$in" 200 1 ;;
    text-50) "$work/make_pdfs" text "$in" 20 50 ;;
    mixed)
      local plain="$work/mixed-plain" i pages file cairo
      mkdir -p "$plain"
      for i in $(seq 1 60); do
        pages=$(((i * 7) % 10 + 1))
        file=$(printf '%04d.pdf' "$i")
        "$work/make_pdfs" text "$plain" 1 "$pages" "$i"
        # cairo draws the text again with a subset of a system font embedded.
        cairo="$plain/cairo-$file"
        pdftocairo -pdf "$plain/$file" "$cairo"
        case $((i % 4)) in
          0) cp "$cairo" "$in/$file" ;;
          1) mutool clean -gg -z "$cairo" "$in/$file" ;;
          2) pdfunite "$cairo" "$in/$file" ;;
          3) "$work/make_pdfs" annotate "$cairo" "$in/$file" ;;
        esac
      done
      ;;
    *) echo "unknown set $name" >&2; exit 2 ;;
  esac
}

peak_kib() {  # the maximum resident set of one run of the command, in KiB
  /usr/bin/time -v -o "$work/time" "$@" >/dev/null 2>&1 || true
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time"
}

bench_set() {  # bench_set NAME
  local name=$1
  local in="$work/$name" out="$work/$name-out"
  make_set "$name"
  mkdir -p "$out"
  local files=("$in"/*.pdf)
  # The list as the program writes it: one path per line, CR LF after each.
  printf '%s\r\n' "${files[@]}" >"$in/list.txt"
  local expected=0 f
  for f in "${files[@]}"; do expected=$((expected + $(qpdf --show-npages "$f" 2>/dev/null || true))); done
  echo >&2
  echo "== $name: ${#files[@]} files, $expected pages ($(du -sh "$in" | cut -f1) of input)" >&2

  local -a names=(pdftool) commands=("$work/combine_driver $library $in/list.txt $out/pdftool.pdf")
  if [ -n "$base" ]; then
    names+=(pdftool-before)
    commands+=("$work/combine_driver $base $in/list.txt $out/pdftool-before.pdf")
  fi
  names+=(qpdf pdfunite mutool)
  commands+=(
    "qpdf --empty --pages ${files[*]} -- $out/qpdf.pdf"
    "pdfunite ${files[*]} $out/pdfunite.pdf"
    "mutool merge -o $out/mutool.pdf ${files[*]}"
  )
  local -a hyperfine_args=()
  local i round
  for i in "${!names[@]}"; do hyperfine_args+=(-n "${names[$i]}" "${commands[$i]}"); done
  for round in $(seq 1 "$rounds"); do
    # qpdf exits with 3 after warnings: not a failure here (-i).
    hyperfine -N -i --style none --warmup 1 --runs "$runs" --export-json "$work/$name-$round.json" \
      "${hyperfine_args[@]}" >/dev/null 2>&1
  done

  local -a rss=() pages=()
  for i in "${!names[@]}"; do
    # shellcheck disable=SC2086
    rss+=("$(peak_kib ${commands[$i]})")
    # qpdf exits with 3 when it had to repair (pdfunite's output): the count stands.
    pages+=("$(qpdf --show-npages "$out/${names[$i]}.pdf" 2>/dev/null || true)")
    [ "${pages[$i]}" = "$expected" ] || echo "WARNING: ${names[$i]} wrote ${pages[$i]} pages, not $expected" >&2
  done
  qpdf --check "$out/pdftool.pdf" >/dev/null 2>&1 || echo "WARNING: qpdf --check finds fault with our output" >&2

  python3 - "$name" "$work" "$rounds" "${#names[@]}" "${names[@]}" "${rss[@]}" "${pages[@]}" <<'EOF'
import json, statistics, sys
name, work, rounds, n = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
names = sys.argv[5:5 + n]
rss = sys.argv[5 + n:5 + 2 * n]
pages = sys.argv[5 + 2 * n:5 + 3 * n]
times = {t: [] for t in names}
for r in range(1, rounds + 1):
    for result in json.load(open(f"{work}/{name}-{r}.json"))["results"]:
        times[result["command"]] += result["times"]
median = {t: statistics.median(v) for t, v in times.items()}
others = [t for t in names if not t.startswith("pdftool")]
fastest = min(median[t] for t in others)
print(f"{name}: median of {len(times[names[0]])} runs per tool")
print("%-15s %11s %13s %9s %13s %6s" % ("tool", "median (ms)", "÷fastest tool", "÷qpdf", "peak RSS KiB", "pages"))
for t, m, p in zip(names, rss, pages):
    print("%-15s %11.1f %13.2f %9.2f %13s %6s" % (t, median[t] * 1000, median[t] / fastest, median[t] / median["qpdf"], m, p))
print()
EOF

  if [ "$profile" -eq 1 ] && [[ "$name" == text-* ]]; then
    echo "-- where our combine spends its time ($name), in instructions (callgrind)"
    valgrind --tool=callgrind --callgrind-out-file="$work/$name.callgrind" \
      "$work/combine_driver" "$library" "$in/list.txt" "$out/p.pdf" >/dev/null 2>&1
    callgrind_annotate --inclusive=yes "$work/$name.callgrind" 2>/dev/null |
      grep -E 'PROGRAM TOTALS|:(main|dlopen@@GLIBC[^ ]*|pdftool::CombineFiles|pdftool::OpenPdf|QPDF::processInputSource|QPDF::getAllPages|pdftool::PageCopier::CopyPages|pdftool::PdfOutputFile::Finish|QPDF::~QPDF|QPDFPageDocumentHelper::addPage|QPDFWriter::write|velmor::platform::Cp932ToWide)[ (]' |
      sed -E 's/\(std::.*//; s/ \[.*//; s/  (\?\?\?|[^ ]*\.(c|cc|cpp)):/  /' | awk '!seen[$NF]++' | head -n 14
    echo
  fi
}

for set in $sets; do bench_set "$set"; done
