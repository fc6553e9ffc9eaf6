#!/usr/bin/env bash
# Builds the Windows Installer package (scripts/windows/build-msi) from two small stand-in files and
# checks its tables with msitools: the files and their components, the service rows, the event-log
# source, the recovery action, the sequence, the upgrade rows and the product's identity. Needs no
# Windows build and no Wine.
#   msi_tables_test.sh <version> <scratch folder>
set -euo pipefail

version=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
for tool in wixl msibuild msiinfo msiextract; do
  command -v "$tool" >/dev/null || { echo "msi_tables_test: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/in"
printf 'stand-in for service.exe\n' >"$work/in/service.exe"
printf 'stand-in for switchsentry.exe, a little longer\n' >"$work/in/switchsentry.exe"
msi=$work/dedaru.msi
"$here/build-msi" "$work/in" "$version" "$msi"

failures=0
fail() { echo "FAILED: $1" >&2; failures=$((failures + 1)); }

# The rows of a table, tab-separated, sorted, without the three header lines.
rows() { msiinfo export "$msi" "$1" | tail -n +4 | tr -d '\r' | LC_ALL=C sort; }
# The table's rows whose first column is $2.
row() { rows "$1" | awk -F'\t' -v k="$2" '$1 == k'; }
# Compares the table's rows (or the rows named by a filter command) with the expected lines.
expect_rows() {
  local what=$1 expected=$2 actual=$3
  if ! diff <(printf '%s\n' "$expected" | LC_ALL=C sort) <(printf '%s\n' "$actual") >"$work/diff"; then
    fail "$what"
    sed 's/^/    /' "$work/diff" >&2
  fi
}
t=$'\t'

# --- identity: the upgrade code never changes; the product version is the program's version.
upgrade_code='{512833CE-5BFA-4361-AE91-55A8392CCAAD}'
expect_rows "product identity" \
"ALLUSERS${t}1
Manufacturer${t}Corvane
ProductName${t}Corvane Assist Service
ProductVersion${t}$version
UpgradeCode${t}$upgrade_code" \
  "$(rows Property | grep -E '^(ALLUSERS|Manufacturer|ProductName|ProductVersion|UpgradeCode)'$'\t')"
[[ "$(row Property ProductCode)" =~ ProductCode$'\t'\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$ ]] ||
  fail "ProductCode is a GUID: $(row Property ProductCode)"
# The folder is chosen on the command line of a per-machine installation: a secure property.
[[ ";$(row Property SecureCustomProperties | cut -f2);" == *";INSTALLFOLDER;"* ]] ||
  fail "INSTALLFOLDER is a secure custom property: $(row Property SecureCustomProperties)"
msiinfo suminfo "$msi" >"$work/suminfo"
grep -qx 'Template: x64;1033' "$work/suminfo" || fail "the package is for x64: $(grep Template "$work/suminfo")"
grep -qx 'Version: 500 (1f4)' "$work/suminfo" || fail "Windows Installer 5.0: $(grep '^Version' "$work/suminfo")"

# --- files and components: both programs in the assist app's folder, 64-bit components with fixed
# GUIDs (a component's GUID must not change between versions).
expect_rows "folders" \
"INSTALLFOLDER${t}ProgramFiles64Folder${t}Corvane Darera Vidodu
ProgramFiles64Folder${t}TARGETDIR${t}.
System64Folder${t}TARGETDIR${t}.
TARGETDIR${t}${t}SourceDir" "$(rows Directory)"
expect_rows "components" \
"Service${t}{5DA133DA-3468-42A6-9F45-A5479A8DE9D0}${t}INSTALLFOLDER${t}256${t}${t}ServiceExe
SwitchSentry${t}{AFE018A7-6993-4401-B4D8-5585F6688ED9}${t}INSTALLFOLDER${t}256${t}${t}SwitchSentryExe" \
  "$(rows Component)"
expect_rows "files" \
"ServiceExe${t}Service${t}service.exe
SwitchSentryExe${t}SwitchSentry${t}switchsentry.exe" "$(rows File | cut -f1-3)"
expect_rows "one feature with both components" \
"Complete${t}Service
Complete${t}SwitchSentry" "$(rows FeatureComponents)"
mkdir "$work/extracted"
msiextract -C "$work/extracted" "$msi" >/dev/null
for f in service.exe switchsentry.exe; do
  cmp -s "$work/in/$f" "$work/extracted/Corvane Darera Vidodu/$f" ||
    fail "the package carries $f: $(cd "$work/extracted" && find . -type f | xargs)"
done

# --- the service, as `service install` creates it: own process (16), demand start (3), errors
# ignored (0) and vital to the installation (32768), the local system account, the start arguments.
expect_rows "service installation" \
"DEDAru${t}DEDAru${t}Corvane Assist Service${t}16${t}3${t}32768${t}${t}${t}${t}${t}is auto-started${t}Service${t}Corvane Assist Service for orchestrating CV Darera vidodu session" \
  "$(rows ServiceInstall)"
# Stopped when installed and uninstalled (2 + 32), deleted when uninstalled (128), never started;
# the installer waits for the stop.
expect_rows "service control" "DEDAru${t}DEDAru${t}162${t}${t}1${t}Service" "$(rows ServiceControl)"

# --- the event-log source, as `service install` registers it, and its key removed on uninstall.
key='SYSTEM\CurrentControlSet\Services\EventLog\Application\DEDAru'
expect_rows "event-log source" \
"EventLogCustomSource${t}2${t}$key${t}CustomSource${t}#1${t}Service
EventLogMessageFile${t}2${t}$key${t}EventMessageFile${t}#%%SystemRoot%\\System32\\EventCreate.exe${t}Service
EventLogSourceKey${t}2${t}$key${t}-${t}${t}Service
EventLogTypesSupported${t}2${t}$key${t}TypesSupported${t}#7${t}Service" "$(rows Registry)"

# --- recovery: sc.exe run deferred (1024) as the local system account (2048), an executable in a
# folder with its command line (34), when the service's component is installed.
expect_rows "recovery action" \
"SetServiceRecovery${t}3106${t}System64Folder${t}\"[System64Folder]sc.exe\" failure DEDAru reset= 86400 actions= restart/5000/restart/60000/restart/60000${t}" \
  "$(rows CustomAction)"
expect_rows "recovery action's condition" "SetServiceRecovery${t}\$Service=3${t}5850" \
  "$(row InstallExecuteSequence SetServiceRecovery)"

# --- the order of the installation: the old version goes first (inside the transaction), the
# service is stopped and deleted before files change, recovery is set after the service exists.
rows InstallExecuteSequence | LC_ALL=C sort -t"$t" -k3,3n | cut -f1 >"$work/sequence"
order=(InstallValidate InstallInitialize RemoveExistingProducts StopServices DeleteServices
  RemoveRegistryValues RemoveFiles InstallFiles WriteRegistryValues InstallServices SetServiceRecovery
  StartServices InstallFinalize)
if ! diff <(printf '%s\n' "${order[@]}") <(grep -Fxf <(printf '%s\n' "${order[@]}") "$work/sequence") >"$work/diff"; then
  fail "the order of the installation"
  sed 's/^/    /' "$work/diff" >&2
fi

# --- upgrades: every older version and the same one are removed (MigrateFeatures 1 +
# VersionMaxInclusive 512); a newer one installed is detected only (2) and stops the installation.
expect_rows "upgrade rows" \
"$upgrade_code${t}${t}$version${t}${t}513${t}${t}WIX_UPGRADE_DETECTED
$upgrade_code${t}$version${t}${t}${t}2${t}${t}WIX_DOWNGRADE_DETECTED" "$(rows Upgrade)"
[ "$(rows LaunchCondition | cut -f1)" = "NOT WIX_DOWNGRADE_DETECTED" ] ||
  fail "a newer installed version stops the installation: $(rows LaunchCondition)"

# --- a later build: a new product code, the same upgrade code.
product_code=$(row Property ProductCode | cut -f2)
first=$msi
msi=$work/again.msi
"$here/build-msi" "$work/in" "$version" "$msi"
[ "$(row Property ProductCode | cut -f2)" != "$product_code" ] || fail "every build has a new product code"
[ "$(row Property UpgradeCode | cut -f2)" = "$upgrade_code" ] || fail "every build has the same upgrade code"
msi=$first

if [ "$failures" -ne 0 ]; then
  echo "msi_tables_test: $failures failed" >&2
  exit 1
fi
echo "msi_tables_test: $(stat -c %s "$msi") bytes, every table as expected"
