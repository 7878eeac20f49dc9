// The search scope as typed (folders separated by commas or line breaks) turned into the list
// of folders the search endpoints take. Used by the search views and the db calls.

/**
 * Splits at every ASCII comma and line feed, trims each piece (carriage returns included) and
 * drops the empty ones; order and duplicates are kept. An absent text gives the empty list.
 */
export function splitFolderList(text: string | null | undefined): string[] {
  return (text ?? '')
    .split(/[,\n]/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '')
}
