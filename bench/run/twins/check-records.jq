# Twin of programs/check-records: the same field check per row (the first
# failing field, in the order the descriptor lists them), the score of the
# valid rows with their optional bonus, a penalty from the report for the
# others, and the first five valid rows reshaped.
def descriptor: [["id", "Int"], ["name", "Text"], ["score", "Int"], ["tags", "Text[]"]];

def matches($domain):
  if $domain == "Int" then type == "number" and . == floor and . >= -9007199254740991 and . <= 9007199254740991
  elif $domain == "Text" then type == "string"
  else false
  end;

# The first failing field as [code, key], or null when every field passes.
def fault:
  . as $record
  | first(
      descriptor[] as [$key, $type]
      | if ($record | has($key) | not) then ["FIELD_MISSING", $key]
        elif ($type | endswith("[]")) then
          $record[$key] as $value
          | if ($value | type) != "array" then ["FIELD_TYPE", $key]
            elif any($value[]; matches($type[:-2]) | not) then ["FIELD_ITEM_TYPE", $key]
            else empty
            end
        elif ($record[$key] | matches($type) | not) then ["FIELD_TYPE", $key]
        else empty
        end
    ) // null;

def isValid: fault == null;
def bonus: if has("bonus") then .bonus else 0 end;
def points: . * 2;
def penalty: 0 - length;

def scoreOf:
  fault as $fault
  | if $fault == null then (.score + bonus) | points
    else ($fault[0] + ":" + $fault[1]) | penalty
    end;

def tidy: . as $record | del(.tags) + {points: ($record | scoreOf), fields: ($record | keys | length)};

.rows
| map(scoreOf) as $scores
| map(select(isValid)) as $valid
| {total: ($scores | add), rejected: (length - ($valid | length)), shaped: ($valid[:5] | map(tidy))}
