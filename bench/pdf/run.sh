#!/usr/bin/env bash
# Benchmark of our CombinePDFEx against the tools a user might reach for,
# on the same generated inputs in the same run:
#   single: 200 PDF files of one page each
#   multi:  20 PDF files of 50 pages each
# For each set: hyperfine timings, peak memory (GNU time's maximum RSS) and a
# check that every output has all the pages. With --profile, also where our
# combine spends its time (perf, or callgrind when perf is not allowed).
#
# Usage: bench/pdf/run.sh [--profile] [LIBPDFTOOL]
#   LIBPDFTOOL: the libpdftool.so to measure; default build/native/bin/libpdftool.so
#   (a release build: cmake --preset native && cmake --build --preset native).
# Needs: hyperfine qpdf poppler-utils mupdf-tools time (and linux-perf or
# valgrind for --profile), libqpdf-dev to build the generator.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

profile=0
if [ "${1:-}" = --profile ]; then profile=1; shift; fi
library=$(realpath "${1:-$repo/build/native/bin/libpdftool.so}")
[ -f "$library" ] || { echo "no library at $library; build the native preset first" >&2; exit 1; }
runs=${VELMOR_BENCH_RUNS:-10}

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-bench-pdf-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "work folder: $work" >&2

g++ -O2 -std=c++20 -DPOINTERHOLDER_TRANSITION=4 "$here/make_pdfs.cpp" -o "$work/make_pdfs" -lqpdf
g++ -O2 -std=c++20 "$here/combine_driver.cpp" -o "$work/combine_driver" -ldl

peak_kib() {  # the maximum resident set of one run of the command, in KiB
  /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>&1
  cat "$work/rss"
}

bench_set() {  # bench_set NAME COUNT PAGES
  local name=$1 count=$2 pages=$3
  local in="$work/$name" out="$work/$name-out"
  mkdir -p "$in" "$out"
  "$work/make_pdfs" "$in" "$count" "$pages"
  local files=("$in"/*.pdf)
  # The list as the program writes it: one path per line, CR LF after each.
  printf '%s\r\n' "${files[@]}" >"$in/list.txt"
  local expected=$((count * pages))
  echo >&2
  echo "== $name: $count files x $pages pages ($(du -sh "$in" | cut -f1) of input)" >&2

  local -a names=(pdftool qpdf pdfunite mutool)
  local -a commands=(
    "$work/combine_driver $library $in/list.txt $out/pdftool.pdf"
    "qpdf --empty --pages ${files[*]} -- $out/qpdf.pdf"
    "pdfunite ${files[*]} $out/pdfunite.pdf"
    "mutool merge -o $out/mutool.pdf ${files[*]}"
  )
  local -a hyperfine_args=()
  for i in "${!names[@]}"; do hyperfine_args+=(-n "${names[$i]}" "${commands[$i]}"); done
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/$name.json" "${hyperfine_args[@]}" >&2

  printf '%-9s %10s %9s %9s %12s %6s\n' tool "mean (ms)" "÷fastest" "÷qpdf" "peak RSS KiB" pages
  local fastest qpdf_mean
  fastest=$(python3 -c 'import json,sys; print(min(r["mean"] for r in json.load(open(sys.argv[1]))["results"]))' "$work/$name.json")
  qpdf_mean=$(python3 -c 'import json,sys; print([r["mean"] for r in json.load(open(sys.argv[1]))["results"] if r["command"]=="qpdf"][0])' "$work/$name.json")
  for i in "${!names[@]}"; do
    local mean rss got
    mean=$(python3 -c 'import json,sys; print([r["mean"] for r in json.load(open(sys.argv[1]))["results"] if r["command"]==sys.argv[2]][0])' "$work/$name.json" "${names[$i]}")
    # shellcheck disable=SC2086
    rss=$(peak_kib ${commands[$i]})
    # qpdf exits with 3 when it had to repair (pdfunite's output): the count stands.
    got=$(qpdf --show-npages "$out/${names[$i]}.pdf" 2>/dev/null) || true
    [ "$got" -eq "$expected" ] || echo "WARNING: ${names[$i]} wrote $got pages, not $expected" >&2
    python3 -c 'import sys; m,f,q=map(float,sys.argv[2:5]); print("%-9s %10.1f %9.2f %9.2f %12s %6s" % (sys.argv[1], m*1000, m/f, m/q, sys.argv[5], sys.argv[6]))' \
      "${names[$i]}" "$mean" "$fastest" "$qpdf_mean" "$rss" "$got"
  done

  if [ "$profile" -eq 1 ]; then
    echo "-- where our combine spends its time ($name)"
    if perf record -q --call-graph dwarf,16384 -o "$work/$name.perf" -- \
        "$work/combine_driver" "$library" "$in/list.txt" "$out/p.pdf" 2>/dev/null; then
      echo "phases (share of all samples, callees included):"
      perf report -i "$work/$name.perf" --children --stdio --sort symbol 2>/dev/null |
        grep -E '^ +[0-9]' |
        grep -E ' (pdftool::CombineFiles|pdftool::OpenPdf|QPDFPageDocumentHelper::addPage|QPDFWriter::write|QPDF::~QPDF|_dl_open|pdftool::MoveIntoPlace)( |$)' |
        awk '{print "  " $1 "  " $4}' || true
      echo "top functions (own samples):"
      perf report -i "$work/$name.perf" --no-children -g none --stdio --sort dso,symbol 2>/dev/null |
        grep -E '^ +[0-9]' | head -n 12 | awk '{print "  " $1 "  " $2 "  " $4}' || true
    else
      valgrind --tool=callgrind --callgrind-out-file="$work/$name.callgrind" \
        "$work/combine_driver" "$library" "$in/list.txt" "$out/p.pdf" >/dev/null 2>&1
      callgrind_annotate --inclusive=yes "$work/$name.callgrind" 2>/dev/null | sed -n '/^Ir/,$p' | head -n 25 || true
    fi
  fi
}

bench_set single 200 1
bench_set multi 20 50
