/** Why a new passphrase typed twice cannot be used yet, or null when it can. */
export function passphrasePairProblem(passphrase: string, again: string): string | null {
  if (passphrase === '') return 'Enter a passphrase.';
  if (passphrase !== again) return 'The two passphrases differ.';
  return null;
}
