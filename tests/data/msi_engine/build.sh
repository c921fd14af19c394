#!/bin/sh
# Builds the engine's test package: build.sh WXS VERSION PRODUCT_CODE FILES_DIR OUT
# wixl writes the tables; msibuild adds the custom actions wixl does not
# know: a folder set from formatted text (35) after CostFinalize, an error
# (19) when FAIL_REASON is set and a program run (34) when RUN_TOOL is set,
# both after InstallFiles.
set -eu
wxs=$1 version=$2 code=$3 files=$4 out=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$wxs" "$work/sample.wxs"
ln -s "$files" "$work/files"
(cd "$work" && wixl -a x64 -D Version="$version" -D ProductCode="$code" -D Dir=files -o sample.msi sample.wxs)
msibuild "$work/sample.msi" \
    -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('SetDataDir', 35, 'DATADIR', '[CommonAppDataFolder]EngineSampleData')" \
    -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('FailOnRequest', 19, '', 'Stopped on request: [FAIL_REASON]')" \
    -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('RunTool', 34, 'INSTALLDIR', 'tool.exe')" \
    -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('SetDataDir', '', 1001)" \
    -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('FailOnRequest', 'FAIL_REASON', 4001)" \
    -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('RunTool', 'RUN_TOOL', 4002)"
mv "$work/sample.msi" "$out"
