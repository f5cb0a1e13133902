# Sourced by run_under_wine.sh once the prefix exists: writes the registry values that the tests
# read, byte for byte, with one `reg import` of a UTF-16 .reg file. Uses $exe and $work.
# (wine's import ends every string with a NUL, so the test writes its unterminated value itself.)

# hex(type):.. data of a text as UTF-16LE, followed by the given number of NUL characters.
reg_utf16() {
  local text="$1" nuls="$2" hex i
  hex="$(printf '%s' "$text" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//; s/ /,/g')"
  for ((i = 0; i < nuls; i++)); do hex+="${hex:+,}00,00"; done
  printf '%s' "$hex"
}

# The host's 6-byte addresses, which wine's adapter list must report.
host_macs=""
for address in /sys/class/net/*/address; do
  [ -r "$address" ] || continue
  mac="$(tr -d ':\n' <"$address" | tr 'A-F' 'a-f')"
  [ "${#mac}" -eq 12 ] && [ "$mac" != 000000000000 ] && host_macs+="${host_macs:+ }$mac"
done

# The adapters as the program sees them ("{GUID} mac" lines), to tie network-class entries to them.
mapfile -t adapter_guids < <(timeout 30 wine "$exe" --adapters | tr -d '\r' | cut -d' ' -f1)

long_name="$(printf 'n%.0s' $(seq 255))"   # the longest key name the registry allows
net_class='HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Class\{4d36e972-e325-11ce-bfc1-08002be10318}'
{
  printf 'Windows Registry Editor Version 5.00\n\n'
  printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirovant Test]\n'
  printf '"Plain"="To be filled by O.E.M."\n'
  printf '"OneNul"=hex(1):%s\n' "$(reg_utf16 'Lenovo.' 1)"
  printf '"TwoNuls"=hex(1):%s\n' "$(reg_utf16 'Lenovo.' 2)"
  printf '"InnerNul"=hex(1):%s,%s\n' "$(reg_utf16 'A' 1)" "$(reg_utf16 'B' 1)"
  printf '"Cyrillic"=hex(1):%s\n' "$(reg_utf16 'Изготовитель' 1)"
  printf '"Expand"=hex(2):%s\n' "$(reg_utf16 '%SystemRoot%\System32' 1)"
  printf '"Number"=dword:12345678\n'
  printf '"Blob"=hex:de,ad,be,ef\n'
  printf '"HostMacs"="%s"\n\n' "$host_macs"
  for name in 0000 0001 0010 Properties 'Сеть' "$long_name"; do
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirovant Test\\List\\%s]\n\n' "$name"
  done
  # A built-in adapter (its instance id in lower case, as some drivers write it), a USB one and a
  # subkey that is no adapter, as Windows keeps them.
  if [ "${#adapter_guids[@]}" -gt 0 ]; then
    printf '[%s\\0000]\n"MatchingDeviceId"="PCI\\\\VEN_8086&DEV_100E"\n"NetCfgInstanceId"="%s"\n\n' \
      "$net_class" "$(printf '%s' "${adapter_guids[0]}" | tr 'A-F' 'a-f')"
  fi
  printf '[%s\\0001]\n"MatchingDeviceId"="usb\\\\vid_0b95&pid_1790"\n"NetCfgInstanceId"="{0B95A0B9-0000-4000-8000-000000001790}"\n\n' "$net_class"
  printf '[%s\\Properties]\n\n' "$net_class"
} | iconv -f UTF-8 -t UTF-16 >"$work/fixture.reg"   # iconv writes the byte-order mark

timeout 30 wine reg import "$work/fixture.reg" >/dev/null 2>&1 || { echo "reg import failed"; exit 1; }
