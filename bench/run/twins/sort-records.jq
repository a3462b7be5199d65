# Twin of programs/sort-records: a stable sort of the Records by score, the
# first ten.
{top: (.rows | sort_by(.score) | .[:10])}
