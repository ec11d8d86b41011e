# The user's part of the README, for the package's documents: its title and opening, then the
# sections that a person with the installed program reads (installing and running, a real
# analyzer, gateways and adapters, recording, what to do when something goes wrong, the licence),
# without the pictures, which are not installed. A section that the README no longer has fails,
# so that a renamed heading cannot drop it unnoticed.
#
# usage: awk -f user_readme.awk README.md >README.md
BEGIN {
    n = split("Installing and running|With a real analyzer|With a LAN gateway or a USB adapter|" \
              "Recording a session at the bench and replaying it|When something goes wrong|" \
              "Licence", names, "|")
    for (i = 1; i <= n; i++)
        wanted["## " names[i]] = 1
    keep = 1
}
/^## / {
    keep = ($0 in wanted)
    if (keep)
        seen[$0] = 1
}
/^!\[/ { next }
keep { print }
NR == 1 {
    print ""
    print "(The part of Orvanel's README for those who use the installed program; the README of"
    print "the source tree also says how to build and test it.)"
}
END {
    for (section in wanted)
        if (!(section in seen)) {
            print "user_readme.awk: the README has no section \"" section "\"" > "/dev/stderr"
            exit 1
        }
}
