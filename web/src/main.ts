// The page's start: the default look before anything is drawn, then the root component.
import { mount } from 'svelte';
import AppRoot from './app/AppRoot.svelte';
import { installKeysGate } from './lib/place/keysGate';
import { applyAppearance, DEFAULT_APPEARANCE } from './lib/theme/appearance';
// Checked at start: the known-bad host list every link check uses.
import './lib/links/hostBlocklist';
import './lib/theme/fonts.css';
import './lib/theme/tokens.css';

// Before anything can finish loading: the window asks it before handing over the keys it holds.
installKeysGate();
document.documentElement.setAttribute('data-theme', 'dark');
applyAppearance(DEFAULT_APPEARANCE);
const target = document.getElementById('app');
if (target === null) throw new Error('#app root element not found');
mount(AppRoot, { target });
