# Twin of programs/text-build: one label per item of the first 3000, joined;
# the length in code points.
def itemLabel: "item-" + tostring;
{size: ([.xs[:3000][] | itemLabel] | join(",") | length)}
