# The files an installation holds, relative to its prefix, one a line: what both the
# install test and the package test expect, nothing more and nothing less.
installed_files() {
    local size
    echo bin/velkaro
    echo bin/velkaro-cli
    echo share/applications/example.velkaro.Velkaro.desktop
    echo share/metainfo/example.velkaro.Velkaro.metainfo.xml
    echo share/man/man1/velkaro.1.gz
    echo share/man/man1/velkaro-cli.1.gz
    echo share/icons/hicolor/scalable/apps/velkaro.svg
    echo 'lib/systemd/system/velkaro-check@.service'
    echo 'lib/systemd/system/velkaro-check@.timer'
    for size in 16 22 24 32 48 64 128 256 512; do
        echo "share/icons/hicolor/${size}x${size}/apps/velkaro.png"
    done
}
