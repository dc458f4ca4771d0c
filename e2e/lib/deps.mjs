// The browser drivers come from the page's npm tree (web/node_modules).
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
export const { chromium } = require('playwright-core');
export const webdriver = require('selenium-webdriver');
export const webdriverHttp = require('selenium-webdriver/http');
