// The colour of a tag: one of 72 hues picked from the SHA-256 digest of its name, so a name has
// the same colour in every view and every session. Used by useTagStore.
import { sha256 } from '@noble/hashes/sha2.js'

/** Number of colours of the palette. */
export const kPaletteSize = 72
/** Hue step between neighbouring palette colours, in degrees (the palette wraps past 360). */
const kHueStep = 7.2

/** Palette index of a name: the digest as one big-endian integer, rounded to a double, modulo 72. */
export function tagColorIndex(name: string): number {
  const digest = sha256(new TextEncoder().encode(name))
  let big = 0n
  for (const byte of digest) big = (big << 8n) | BigInt(byte)
  return Number(big) % kPaletteSize
}

export function paletteColor(i: number): string {
  return `hsl(${+(i * kHueStep).toFixed(1)}, 90%, 35%)`
}
