// Reading the generation-information text (the web UI's infotext form): the positive prompt
// for the copy button, and the prompt pair handed to the outpainting receiver.

const kNegativeLabel = 'Negative prompt:'

/** The text before "Negative prompt:" when it holds one, else its first line; trimmed. */
export function positivePrompt(text: string): string {
  const at = text.indexOf(kNegativeLabel)
  return (at >= 0 ? text.slice(0, at) : text.split('\n')[0]).trim()
}

/** First line as prompt; the second line without its "Negative prompt: " label as negative prompt. */
export function outpaintPrompts(text: string): { prompt: string; negPrompt: string } {
  const lines = text.split('\n')
  return { prompt: lines[0] ?? '', negPrompt: lines.length > 1 ? lines[1].slice(kNegativeLabel.length + 1) : '' }
}
