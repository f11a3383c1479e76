#!/usr/bin/env bash
# Kills a models-folder migration at a random moment, runs it again, and checks
# that no model was lost and no partial copy is left: RUNS times with the
# engine killed (SIGKILL) and RUNS times with its desktop killed (the job
# follows QUORVEX_PARENT_PID). Run by hand, not in ctest:
#   scripts/migration_kill_loop.sh [build/bin/quorvex] [RUNS]
set -uo pipefail
ENGINE=${1:-build/bin/quorvex}
RUNS=${2:-20}
ENGINE=$(readlink -f "$ENGINE")
[ -x "$ENGINE" ] || { echo "no engine at $ENGINE" >&2; exit 2; }

sums() { (cd "$1" 2>/dev/null && find . -type f ! -name '.*' -print0 | sort -z | xargs -0 -r sha256sum); }

one_run() {  # $1: engine|desktop
  local home; home=$(mktemp -d /tmp/qv-killloop-XXXXXX)
  export HOME=$home
  unset QUORVEX_STANDIN_SCENARIO QUORVEX_MODELS_DIR
  export QUORVEX_STANDIN_TIME_SCALE=0.6
  local from=$home/.quorvex/models to=$home/target
  for m in m1 m2 m3 m4 m5 m6; do
    mkdir -p "$from/$m/blobs"
    head -c $((256 * 1024)) /dev/urandom >"$from/$m/model.bin"
    head -c 4096 /dev/urandom >"$from/$m/blobs/tok.bin"
  done
  local before; before=$(sums "$from")
  sleep 600 & local owner=$!
  QUORVEX_PARENT_PID=$owner "$ENGINE" config set models-dir "$to" --migrate -y 2>"$home/log" >/dev/null &
  local job=$!
  # A random moment within the move (about 1.2 s at this scale).
  sleep "0.$((RANDOM % 12))$((RANDOM % 10))"
  if [ "$1" = engine ]; then kill -9 "$job" 2>/dev/null; else kill -9 "$owner" 2>/dev/null; fi
  wait "$job" 2>/dev/null
  local first=$?
  kill -9 "$owner" 2>/dev/null; wait "$owner" 2>/dev/null
  local lost=0 partial_after_kill=0
  # Every model whole in one of the two folders (or complete at the target).
  for m in m1 m2 m3 m4 m5 m6; do
    local want here there
    want=$(cd "$from" 2>/dev/null; echo "$before" | grep " ./$m/" )
    here=$(sums "$from" | grep " ./$m/")
    there=$(sums "$to" | grep " ./$m/")
    [ "$here" = "$want" ] || [ "$there" = "$want" ] || lost=$((lost + 1))
  done
  ls -a "$to" 2>/dev/null | grep -q '\.partial$' && partial_after_kill=1
  local rerun=0
  # A move the kill came too late for has nothing left to do.
  if [ "$first" -ne 0 ]; then
    QUORVEX_STANDIN_TIME_SCALE=0.01 "$ENGINE" config set models-dir "$to" --migrate -y >/dev/null 2>"$home/log2"
    rerun=$?
  fi
  local after; after=$(sums "$to")
  local whole=1
  [ "$after" = "$before" ] || whole=0
  local partial_left=0
  ls -a "$to" 2>/dev/null | grep -q '\.partial$' && partial_left=1
  echo "$1 first_rc=$first lost=$lost partial_after_kill=$partial_after_kill rerun_rc=$rerun whole_after_rerun=$whole partial_left=$partial_left"
  rm -rf "$home"
}

for kind in engine desktop; do
  for ((i = 1; i <= RUNS; i++)); do one_run "$kind"; done
done | tee /tmp/migration_kill_loop.txt | awk '
  { split($2,f,"="); if (f[2]==0) done_first++;
    split($3,a,"="); lost+=a[2]; split($4,b,"="); pk+=b[2]; split($5,c,"="); if (c[2]!=0) bad++;
    split($6,d,"="); if (d[2]!=1) broken++; split($7,e,"="); pl+=e[2]; n[$1]++ }
  END { for (k in n) printf "%s runs: %d\n", k, n[k];
        printf "moves that finished before the kill: %d\n", done_first;
        printf "models lost after a kill: %d\npartial copies right after a kill: %d\nre-runs that failed: %d\nre-runs not ending with every model whole: %d\npartial copies left after the re-run: %d\n", lost, pk, bad, broken, pl }'
