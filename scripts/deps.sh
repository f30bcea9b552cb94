# Sourced by the scripts beside it: installs the Debian packages the build needs
# when they are missing, as root or through sudo.
kestrin_packages=(cmake g++ make libclipper-dev libccp4-dev libgtest-dev libcli11-dev gemmi-dev
  nlohmann-json3-dev python3-jsonschema python3-plotly esbuild tao-pegtl-dev libstb-dev
  zlib1g-dev parallel)
# scripts/fetch-page-bundle fetches the report page's plotly.js bundle with npm
# pack; a machine whose nodejs brings npm of its own keeps it.
command -v npm >/dev/null || kestrin_packages+=(npm)
# The Python module and its tests, and what cpack -G DEB runs (dpkg-shlibdeps, file).
kestrin_packages+=(python3-dev pybind11-dev python3-numpy python3-pytest dpkg-dev file)
# pip install . (setup.py drives CMake), in a venv that sees these packages.
kestrin_packages+=(python3-venv python3-pip python3-setuptools python3-wheel)
# The manual pages are made from the programs' --help.
kestrin_packages+=(help2man)
# The bench's null study rewrites files with scaled cells through gemmi's Python module.
kestrin_packages+=(python3-gemmi gemmi)
# For the tests alone: the report page is opened in a real browser, and a
# locale with decimal commas is built from the sources of "locales".
kestrin_test_packages=(python3 chromium locales)

install_missing() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep "install ok installed" >/dev/null \
      || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "Installing ${missing[*]}" >&2
  "${as_root[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q "${missing[@]}"
}
