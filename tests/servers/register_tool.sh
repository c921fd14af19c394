#!/bin/sh
# Stands in for the agent's register tool:
#   -t cloud -o register -a ADDRESS --deployment-tag TAG --token TOKEN --raw
# Every run appends its arguments to "runs.txt" in the working directory,
# one per line, then a line "--end". What it does is read from the same
# folder:
#   "register" (a CA file): registers at ADDRESS/api/agent/register with the
#       token as bearer and prints "status;body"; exit 0 on 2xx, else 3;
#   otherwise prints the file "output" (when there is one) and exits with
#   line N of "exit_code" on its Nth run, the last line once they are used
#   up (0 without that file).
for a in "$@"; do printf '%s\n' "$a"; done >> runs.txt
echo "--end" >> runs.txt
address=""
tag=""
token=""
while [ $# -gt 0 ]; do
  case "$1" in
    -a) address="$2"; shift ;;
    --deployment-tag) tag="$2"; shift ;;
    --token) token="$2"; shift ;;
  esac
  shift
done
if [ -f register ]; then
  reply=$(curl -s --cacert "$(cat register)" -o body.txt -w '%{http_code}' \
    -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
    --data "{\"deployment_tag\": \"$tag\"}" "$address/api/agent/register")
  printf '%s;%s' "$reply" "$(cat body.txt)"
  case "$reply" in
    2??) exit 0 ;;
    *) exit 3 ;;
  esac
fi
[ -f output ] && cat output
[ -f exit_code ] || exit 0
run=$(grep -c -- '^--end$' runs.txt)
code=$(sed -n "${run}p" exit_code)
[ -n "$code" ] || code=$(tail -n 1 exit_code)
exit "$code"
