// Appearance from settings, written onto a stand-in root element.
import { describe, expect, it } from 'vitest';
import {
  appearanceFromSettings,
  applyAppearance,
  controlScale,
  DEFAULT_APPEARANCE,
  normaliseTheme,
  setCanvasPadding,
} from '../../src/lib/theme/appearance';

function fakeRoot() {
  const attributes = new Map<string, string>();
  const properties = new Map<string, string>();
  const root = {
    setAttribute: (k: string, v: string) => attributes.set(k, v),
    style: { setProperty: (k: string, v: string) => properties.set(k, v) },
  };
  return { root: root as unknown as HTMLElement, attributes, properties };
}

describe('appearance', () => {
  it.each([
    [110, 1.1, 'md'],
    [100, 1, 'sm'],
    [120, 1.2, 'lg'],
    [50, 0.9, 'sm'],
    [500, 1.6, 'lg'],
    [undefined, 1.1, 'md'],
    [Number.NaN, 1.1, 'md'],
    [115, 1.15, 'md'],
  ])('ui_scale %s gives --vx-ui-scale %s and control scale %s', (percent, scale, control) => {
    const { root, attributes, properties } = fakeRoot();
    applyAppearance(appearanceFromSettings({ ui_scale: percent }), root);
    expect(properties.get('--vx-ui-scale')).toBe(String(scale));
    expect(properties.get('--vx-page-zoom')).toBe(String(scale));
    expect(attributes.get('data-control-scale')).toBe(control);
  });

  it('an unreadable scale gives the small controls', () => expect(controlScale(Number.NaN)).toBe('sm'));

  it('passes texts through unchanged and fills empty ones with the defaults', () => {
    const { root, attributes } = fakeRoot();
    applyAppearance(
      appearanceFromSettings({ palette: 'neon', font_sans: 'fira-code', font_serif: '', corner_style: 'square' }),
      root,
    );
    expect(Object.fromEntries(attributes)).toEqual({
      'data-palette': 'neon',
      'data-corner': 'square',
      'data-font-sans': 'fira-code',
      'data-font-serif': 'literata',
      'data-font-mono': 'jetbrains-mono',
      'data-control-scale': 'md',
    });
    expect(appearanceFromSettings(null)).toEqual(DEFAULT_APPEARANCE);
  });

  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['Dark', 'system'],
    [undefined, 'system'],
  ])('theme %s counts as %s', (stored, choice) => expect(normaliseTheme(stored)).toBe(choice));

  it.each([
    [12.4, '12px'],
    [0, '0px'],
    [-5, '0px'],
    [Number.POSITIVE_INFINITY, '0px'],
    ['8', '0px'],
  ])('canvas padding %s is written as %s', (value, css) => {
    const { root, properties } = fakeRoot();
    setCanvasPadding(value, root);
    expect(properties.get('--vx-canvas-pad')).toBe(css);
  });
});
